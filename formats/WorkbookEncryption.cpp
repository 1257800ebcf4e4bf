#include "formats/WorkbookEncryption.h"

#include "formats/ByteReader.h"
#include "formats/CompoundFile.h"
#include "formats/ContainerSignatures.h"

#include <QFile>
#include <QFileInfo>

namespace tabulo {

namespace {

constexpr quint16 bofRecord = 0x0809;
constexpr quint16 eofRecord = 0x000A;
constexpr quint16 filePassRecord = 0x002F;
// FILEPASS comes right after the globals' first record; a few hundred records in, it is
// not there.
constexpr int recordsToSearch = 512;

bool globalsCarryFilePass(const QByteArray& stream)
{
    const ByteReader reader(stream);
    std::size_t at = 0;
    for (int i = 0; i < recordsToSearch && reader.fits(at, 4); ++i) {
        const quint16 type = reader.u16(at);
        const quint16 length = reader.u16(at + 2);
        if (i == 0 && type != bofRecord)
            return false;
        if (type == filePassRecord)
            return true;
        if (type == eofRecord)
            return false;
        at += 4 + std::size_t(length);
    }
    return false;
}

} // namespace

bool IsEncryptedWorkbook(QByteArrayView file)
{
    if (!StartsAsCompoundFile(file))
        return false;
    try {
        const CompoundFile compound(file);
        if (!compound.isValid())
            return false;
        if (compound.stream(QStringLiteral("EncryptedPackage")))
            return true;
        std::optional<QByteArray> globals = compound.stream(QStringLiteral("Workbook"));
        if (!globals)
            globals = compound.stream(QStringLiteral("Book"));
        return globals && globalsCarryFilePass(*globals);
    } catch (const ByteRangeError&) {
        return false;
    }
}

bool IsEncryptedWorkbookFile(const QString& path)
{
    // Opening a FIFO to read would wait for a writer that never comes; the open of the
    // workbook itself says what is wrong with anything but a regular file.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    const uchar* bytes = file.map(0, file.size());
    return bytes && IsEncryptedWorkbook(QByteArrayView(bytes, file.size()));
}

} // namespace tabulo
