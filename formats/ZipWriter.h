#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace tabulo {

// A zip archive written entry by entry to a file or a device. Entries are stored as they are
// (pictures are compressed already, and a client unpacks stored entries at the speed of a
// copy), deflated a chunk at a time, or copied already compressed from another archive.
// Names are UTF-8. No zip64: an archive or entry of 4 GiB or more is refused.
class ZipWriter {
public:
    explicit ZipWriter(const QString& path);
    // Writes to a device open for writing; it must allow seeking back, since each local
    // header is completed once its entry's bytes are through. The device must outlive the
    // writer, and stays open after finish().
    explicit ZipWriter(QIODevice* device);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool isOpen() const { return out_ && out_->isOpen() && out_->isWritable(); }
    // Adds the file at `source` under `name`; false, with errorString(), when it cannot be
    // read or written, or would pass the format's limits.
    bool addFile(const QString& name, const QString& source);
    bool addBytes(const QString& name, const QByteArray& bytes);

    // A deflated entry whose bytes come a chunk at a time: begin, write as often as needed,
    // end. No other entry may be added in between.
    bool beginDeflated(const QString& name);
    bool writeDeflated(QByteArrayView bytes);
    bool endDeflated();

    // An entry copied as it was compressed in another archive (stored or deflated), with the
    // checksum and size of its bytes once unpacked, which the caller has verified.
    struct Compressed {
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
    };
    bool addCompressed(const QString& name, const Compressed& entry, QByteArrayView data);
    // The same, for data too large to hold: the header, then the compressed bytes through
    // writeCompressed(), then endCompressed().
    bool beginCompressed(const QString& name, const Compressed& entry);
    bool writeCompressed(QByteArrayView data);
    bool endCompressed();

    // Writes the central directory; the archive is complete only once this returned true.
    bool finish();
    QString errorString() const { return error_; }

private:
    struct Entry {
        QByteArray name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    enum class Open { None, Deflated, Compressed };

    bool begin(const QString& name, Entry& entry);
    static void putEntryFields(QByteArray& out, const Entry& entry);
    bool writeHeader(const Entry& entry);
    bool rewriteHeader(const Entry& entry);
    bool writeData(QByteArrayView data);
    bool drainDeflate(int flush);
    bool fail(const QString& why);
    bool abandon(const QString& why);

    QFile file_;
    QIODevice* out_ = nullptr;
    std::vector<Entry> entries_;
    QString error_;

    // The entry being written a chunk at a time.
    Open open_ = Open::None;
    Entry current_;
    z_stream deflate_{};
    bool deflating_ = false;
    std::uint64_t written_ = 0;  // compressed bytes of the open entry
    std::uint64_t unpacked_ = 0; // its bytes before compression
    uLong crc_ = 0;
};

} // namespace tabulo
