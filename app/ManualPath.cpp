/*
 * Returns the manual's path from the first folder that holds it, in order: the program's folder,
 * then the data folder.
 */
#include "app/ManualPath.h"

#include "app/Form1.h"

#include <QDir>
#include <QFileInfo>

namespace tabulo {

QString ManualPath(const QString& programDir)
{
    const QString name = QLatin1String(kHelpFileName);
    for (const QString& folder : {programDir, programDir + QStringLiteral("/" TABULO_DATA_FROM_BIN)}) {
        // cleanPath normalises the joined path before the file check.
        const QString path = QDir::cleanPath(folder + u'/' + name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace tabulo
