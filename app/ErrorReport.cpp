#include "app/ErrorReport.h"

#include <QFileInfo>

namespace tabulo {

QString ErrorReportTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ErrorReportText(const QString& message)
{
    if (message.isEmpty())
        return message;
    // Compared by code: letters, digits, ")" ... and every non-ASCII character lie above
    // "."; "!", ",", "-", blanks and "." itself do not.
    const QChar last = message.back();
    if (last.unicode() > u'.')
        return message + u'.';
    return message;
}

} // namespace tabulo
