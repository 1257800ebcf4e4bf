#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tabulo {

// Where a holder writes the bytes of its file: the file itself, or memory.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all of the bytes or throws.
    virtual void write(const void* data, std::size_t size) = 0;
};

// The bytes of a file kept in memory, so that it can be encoded before it is written.
class MemorySink : public ByteSink {
public:
    // Throws OutOfMemoryError when the buffer cannot grow.
    void write(const void* data, std::size_t size) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The bytes written, handed over; the sink is empty afterwards.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The output file of one save: created (or truncated) on construction, written with every
// write checked, and kept only when commit() succeeds. A save that ends any other way
// (an exception, a failed write or close) removes the file again, so a failed save never
// leaves a truncated or empty picture that a later step would take for a real one.
class SaveFile : public ByteSink {
public:
    // Throws FileCreateError with the absolute file name and the system's reason.
    explicit SaveFile(const QString& fileName);
    ~SaveFile();
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    // Writes all of the bytes or throws WriteError ("Stream write error").
    void write(const void* data, std::size_t size) override;
    // Closes the file and keeps it; throws WriteError when the close reports a failure,
    // and then the file is removed.
    void commit();

private:
    void discard() noexcept;

    int fd_ = -1;
    QByteArray path_;
    // Identity of what we opened, so that a failure removes only that very regular file
    // (never a device such as /dev/full, never a file that replaced ours meanwhile).
    bool regular_ = false;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
};

} // namespace tabulo
