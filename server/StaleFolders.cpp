#include "server/StaleFolders.h"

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

// Where a process id means something: the kernel's boot and the process's pid namespace.
// Folders in a shared output folder are seen by processes of other machines and other
// containers, whose process ids say nothing about ours.
QByteArray processSpace()
{
    static const QByteArray space = [] {
        QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        QByteArray id = boot.open(QIODevice::ReadOnly) ? boot.readAll().trimmed() : QByteArray();
        char pidSpace[64] = {};
        const ssize_t size = ::readlink("/proc/self/ns/pid", pidSpace, sizeof pidSpace - 1);
        return id.isEmpty() || size <= 0 ? QByteArray() : id + ' ' + QByteArray(pidSpace, int(size));
    }();
    return space;
}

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
} // namespace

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
        owner.write(QByteArray::number(static_cast<qint64>(::getpid())) + '\n' + processSpace() + '\n');
}

QStringList removeStaleFolders(const QString& parent, const QString& prefix)
{
    QStringList removed;
    const QDir dir(parent);
    // Hidden too: the staging folders of the output folder start with a dot.
    const QStringList names = dir.entryList({prefix + QLatin1Char('*')},
                                            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        QFile owner(folder + QLatin1Char('/') + QLatin1String(ownerFile));
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        // "pid", or "pid\nspace" naming where the pid lives; an owner of another machine or
        // container may well run, so its folder stays.
        const QList<QByteArray> lines = owner.readAll().trimmed().split('\n');
        owner.close();
        bool ok = false;
        const qint64 pid = lines.first().trimmed().toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        if (lines.size() > 1 && (processSpace().isEmpty() || lines.at(1).trimmed() != processSpace()))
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
