#include "StaleFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace tabulo {

namespace {
// Literals, not QString objects: folders may be made during another unit's static start-up.
constexpr char ownerFile[] = ".tabulo-owner";
constexpr char companionsFile[] = ".tabulo-companions";

void removeCompanions(const QString& folder)
{
    QFile list(folder + QLatin1Char('/') + QLatin1String(companionsFile));
    if (!list.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : list.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line);
        if (QFileInfo(path).fileName().startsWith(QStringLiteral("OSL_PIPE_")))
            QFile::remove(path);
    }
}
}

void recordFolderCompanions(const QString& folder, const QStringList& files)
{
    QFile list(folder + QLatin1Char('/') + QLatin1String(companionsFile));
    if (list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        list.write(files.join(QLatin1Char('\n')).toUtf8());
}

void markOwnedFolder(const QString& folder)
{
    QFile owner(folder + QLatin1Char('/') + QLatin1String(ownerFile));
    if (owner.open(QIODevice::WriteOnly | QIODevice::Truncate))
        owner.write(QByteArray::number(static_cast<qint64>(::getpid())));
}

QStringList removeStaleFolders(const QString& parent, const QString& prefix)
{
    QStringList removed;
    const QDir dir(parent);
    // Hidden too: the staging folders of the output folder start with a dot.
    const QStringList names = dir.entryList({ prefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        QFile owner(folder + QLatin1Char('/') + QLatin1String(ownerFile));
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const qint64 pid = owner.readAll().trimmed().toLongLong(&ok);
        owner.close();
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        // Only a process that surely does not exist gives up its folder (EPERM: it runs).
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        removeCompanions(folder);
        if (QDir(folder).removeRecursively())
            removed << name;
    }
    return removed;
}

} // namespace tabulo
