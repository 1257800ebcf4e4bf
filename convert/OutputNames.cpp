#include "convert/Run.h"

namespace tabulo {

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

QString ServerNotStartedMessage()
{
    return QStringLiteral("Failed to connect LibreOffice Calc. Please install LibreOffice Calc.");
}

QString WorkbookNotOpenedMessage(const QString& path)
{
    return QStringLiteral("Failed to open the Excel document.\n") + path;
}

} // namespace tabulo
