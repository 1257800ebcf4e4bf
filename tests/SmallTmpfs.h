#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace tabulo::test {

// A tmpfs of a few kilobytes, so that a save really runs out of space (or, mounted with
// MS_RDONLY, a folder nobody can write to, root included). Needs the right to
// mount (root in our CI and development containers); available() tells whether it worked.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const char* size = "size=64k", unsigned long flags = 0)
    {
        if (!dir_.isValid())
            return;
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", flags, size) == 0;
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    bool available() const { return mounted_; }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QStringList entries() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

} // namespace tabulo::test
