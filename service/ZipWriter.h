#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace tabulo {

// A zip archive written entry by entry to a file, each entry stored as it is: pictures are
// compressed already, and a client unpacks stored entries at the speed of a copy. Names are
// UTF-8. No zip64: an archive or entry of 4 GiB or more is refused.
class ZipWriter {
public:
    explicit ZipWriter(const QString& path);

    bool isOpen() const { return file_.isOpen(); }
    // Adds the file at `source` under `name`; false, with errorString(), when it cannot be
    // read or written, or would pass the format's limits.
    bool addFile(const QString& name, const QString& source);
    bool addBytes(const QString& name, const QByteArray& bytes);
    // Writes the central directory; the archive is complete only once this returned true.
    bool finish();
    QString errorString() const { return error_; }

private:
    struct Entry {
        QByteArray name;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    bool begin(const QString& name, Entry& entry);
    bool fail(const QString& why);

    QFile file_;
    std::vector<Entry> entries_;
    QString error_;
};

} // namespace tabulo
