#include "formats/SheetKinds.h"
#include "formats/SheetKindsFormats.h"

#include "formats/CompoundFile.h"
#include "formats/ContainerSignatures.h"
#include "formats/ZipArchive.h"

#include <QFile>

namespace tabulo {

SheetList readSheetKinds(QByteArrayView file)
{
    // The readers ask before they read; a read that still runs past the end is damage the
    // asking missed, and a damaged file declares no list.
    try {
        if (StartsAsZipArchive(file))
            return packageSheetKinds(ZipArchive(file));
        if (StartsAsCompoundFile(file))
            return biffSheetKinds(CompoundFile(file));
    } catch (const ByteRangeError&) {}
    return {};
}

SheetList readSheetKindsFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return {};
    // Mapped, not read: a workbook can be large and only a few of its parts are looked at.
    const uchar* bytes = file.map(0, file.size());
    if (!bytes)
        return {};
    return readSheetKinds(QByteArrayView(bytes, file.size()));
}

std::vector<int> worksheetIndices(const SheetList& fileSheets, int officeSheetCount)
{
    std::vector<int> indices;
    const bool matches = officeSheetCount > 0 && fileSheets.size() == std::size_t(officeSheetCount);
    for (int i = 0; i < std::max(officeSheetCount, 0); ++i)
        if (!matches || fileSheets[std::size_t(i)].kind == SheetKind::Worksheet)
            indices.push_back(i);
    return indices;
}

} // namespace tabulo
