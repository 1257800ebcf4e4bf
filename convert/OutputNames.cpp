/*
 * Builds output paths and the fixed messages shown when the server or a workbook cannot be opened.
 */
#include "convert/Run.h"

namespace tabulo {

QString OutputBaseName(const QString& outputFolder, const QString& workbookPath)
{
    // With no '/', lastIndexOf gives -1, so the whole path is the file name.
    const QString fileName = workbookPath.mid(workbookPath.lastIndexOf(u'/') + 1);
    if (outputFolder.endsWith(u'/'))
        return outputFolder + fileName;
    return outputFolder + u'/' + fileName;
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
