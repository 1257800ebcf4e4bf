/*
 * Writes the bytes of one save to a file descriptor and keeps the file only when commit() closes
 * it without error. The destructor and a failed close both go through discard(), which removes the
 * file. The constructor records whether the opened file is regular, together with its device,
 * inode and resolved path. discard() unlinks only while that path still names that same regular
 * file. MemorySink instead appends to a byte vector and reports a failure to grow as
 * OutOfMemoryError.
 */
#include "output/SaveFile.h"

#include "output/OutputErrors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tabulo {

void MemorySink::write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // A failed allocation and a size past the vector's maximum are both reported as the same
    // OutOfMemoryError.
    try {
        bytes_.insert(bytes_.end(), p, p + size);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    } catch (const std::length_error&) {
        throw OutOfMemoryError();
    }
}

SaveFile::SaveFile(const QString& fileName) : path_(QFile::encodeName(fileName))
{
    // O_TRUNC empties an existing file at once, so every failure after this point has to remove
    // it; O_CLOEXEC keeps the descriptor out of child processes.
    fd_ = ::open(path_.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // errno is saved before the message is built, because the string and QFileInfo calls may
        // change it.
        const int error = errno;
        throw FileCreateError("Cannot create file \"" + QFileInfo(fileName).absoluteFilePath().toStdString() + "\". "
                              + std::strerror(error));
    }
    struct stat st {};
    // Only a regular file sets regular_; for anything else, such as a device or a pipe, discard()
    // closes but never unlinks.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        // Through a symbolic link the file we truncated is its target: that is what a
        // failure has to remove, not the link.
        if (char* real = ::realpath(path_.constData(), nullptr)) {
            path_ = real;
            std::free(real);
        }
        regular_ = true;
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

SaveFile::~SaveFile()
{
    if (fd_ >= 0)
        discard();
}

void SaveFile::write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 for a nonzero size is reported as ENOSPC; a partial write moves p forward
        // and loops for the rest.
        if (n <= 0)
            throw WriteError(n < 0 ? errno : ENOSPC);
        p += n;
        size -= std::size_t(n);
    }
}

void SaveFile::commit()
{
    const int fd = fd_;
    // fd_ is cleared before the close, so the destructor neither closes again nor discards a file
    // that was kept.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        fd_ = -2; // closed already; discard() only removes the file
        discard();
        throw WriteError(error);
    }
}

void SaveFile::discard() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!regular_)
        return;
    struct stat st {};
    // lstat on the resolved path checks that the name still leads to the very file that was
    // opened, so a different file put there meanwhile is left alone.
    if (::lstat(path_.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_)
        ::unlink(path_.constData());
}

} // namespace tabulo
