#include "ConvertChecked.h"

namespace tabulo {

QString FormatExtension(ConversionFormat format)
{
    switch (format) {
    case ConversionFormat::Jpeg: return QStringLiteral(".jpg");
    case ConversionFormat::Png: return QStringLiteral(".png");
    case ConversionFormat::Bmp: return QStringLiteral(".bmp");
    case ConversionFormat::Svg: return QStringLiteral(".svg");
    case ConversionFormat::Pdf: return QStringLiteral(".pdf");
    }
    throw std::invalid_argument("Unknown conversion format");
}

QString OutputBaseName(const QString& outputFolder, const QString& workbookPath)
{
    const QString fileName = workbookPath.mid(workbookPath.lastIndexOf(u'/') + 1);
    if (outputFolder.endsWith(u'/'))
        return outputFolder + fileName;
    return outputFolder + u'/' + fileName;
}

QString OutputFileName(const QString& baseName, int worksheetNumber, ConversionFormat format)
{
    // The extension starts at the last "." of the file name part; a name without one stays whole.
    const qsizetype slash = baseName.lastIndexOf(u'/');
    const qsizetype dot = baseName.lastIndexOf(u'.');
    const QString stem = dot > slash ? baseName.left(dot) : baseName;
    return stem + QString::number(worksheetNumber) + FormatExtension(format);
}

} // namespace tabulo
