#include "server/RuntimeDirectory.h"

#include "server/StaleFolders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace tabulo {

namespace {

constexpr char prefix[] = "tabulo-runtime-";

// What Qt itself accepts: a folder of ours that nobody else may enter.
bool usable(const QByteArray& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 0777) == 0700;
}

} // namespace

PrivateRuntimeDirectory::PrivateRuntimeDirectory()
{
    if (usable(qgetenv("XDG_RUNTIME_DIR")))
        return;
    const QString temp = QDir::tempPath();
    removeStaleFolders(temp, QLatin1String(prefix));
    QByteArray pattern = QFile::encodeName(temp + QLatin1Char('/') + QLatin1String(prefix) + QStringLiteral("XXXXXX"));
    // mkdtemp makes it 0700, as a runtime folder must be
    if (!::mkdtemp(pattern.data()))
        return;
    folder_ = QFile::decodeName(pattern);
    markOwnedFolder(folder_);
    qputenv("XDG_RUNTIME_DIR", pattern);
}

PrivateRuntimeDirectory::~PrivateRuntimeDirectory()
{
    if (!folder_.isEmpty())
        QDir(folder_).removeRecursively();
}

} // namespace tabulo
