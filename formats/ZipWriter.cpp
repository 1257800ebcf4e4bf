/*
 * Writes a zip archive in one pass over a seekable device. Each entry starts in begin(), which
 * checks the limits and notes where its local header goes. The header is written at once, then the
 * bytes; when the checksum or sizes are known only afterwards, rewriteHeader() seeks back and
 * writes the header again in place. Finished entries collect in entries_, which finish() turns
 * into the central directory and end record. A chunked entry keeps its state in current_, open_
 * and the counters, and open_ bars any other entry until its end call.
 */
#include "formats/ZipWriter.h"

#include "formats/ZipFormat.h"

#include <QtEndian>

#include <limits>

namespace tabulo {

namespace {

using namespace zip;
// Version 2.0 is what zip readers require for deflate, and it serves for stored entries as well.
constexpr std::uint16_t versionNeeded = 20;
// General purpose bit 11 marks the names as UTF-8.
constexpr std::uint16_t utf8Names = 1u << 11;
// 1 January 2026, 00:00: entries carry no time of their own, so the same pictures give the
// same archive.
constexpr std::uint16_t dosTime = 0;
constexpr std::uint16_t dosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
// addFile() reads its source 1 MiB at a time.
constexpr qint64 chunk = 1 << 20;
// 0xFFFFFFFF marks zip64 in the 32-bit fields, so every check uses >= and keeps sizes and offsets
// strictly below it.
constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
// The stack buffer that drainDeflate() hands to each deflate() call.
constexpr uInt deflateRoom = 64 * 1024;

// Zip fields are little-endian.
void put16(QByteArray& out, std::uint16_t v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, std::uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

// When the file cannot be opened, out_ stays null, so isOpen() is false and later calls report the
// reason kept here.
ZipWriter::ZipWriter(const QString& path) : file_(path)
{
    if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out_ = &file_;
    else
        error_ = file_.errorString();
}

ZipWriter::ZipWriter(QIODevice* device) : out_(device)
{
    if (!isOpen())
        error_ = QStringLiteral("the archive's device is not open for writing");
}

// A deflated entry left open still holds zlib's memory, which is freed here.
ZipWriter::~ZipWriter()
{
    if (deflating_)
        deflateEnd(&deflate_);
}

bool ZipWriter::fail(const QString& why)
{
    error_ = why;
    return false;
}

// An entry that failed halfway is given up: its bytes stay in the file, outside the
// directory, and the archive takes further entries.
bool ZipWriter::abandon(const QString& why)
{
    if (deflating_) {
        deflateEnd(&deflate_);
        deflating_ = false;
    }
    open_ = Open::None;
    return fail(why);
}

// Resets entry and takes the device's position as its local header's offset, which must fit the
// 32-bit field. The count check keeps 0xFFFF, the zip64 marker, out of the directory's 16-bit
// count.
bool ZipWriter::begin(const QString& name, Entry& entry)
{
    if (!isOpen())
        return fail(error_.isEmpty() ? QStringLiteral("the archive is not open") : error_);
    if (open_ != Open::None)
        return fail(QStringLiteral("an entry is still being written"));
    entry = Entry();
    entry.name = name.toUtf8();
    if (entry.name.isEmpty() || entry.name.size() > 0xffff)
        return fail(QStringLiteral("the name %1 cannot be stored").arg(name));
    if (std::uint64_t(out_->pos()) >= limit || entries_.size() >= 0xffff)
        return fail(QStringLiteral("the archive would pass 4 GiB or 65535 entries"));
    entry.offset = std::uint32_t(out_->pos());
    return true;
}

// The fields the local header and the directory entry share, in the order both hold them:
// from the version needed to the name's length.
void ZipWriter::putEntryFields(QByteArray& out, const Entry& e)
{
    put16(out, versionNeeded);
    put16(out, utf8Names);
    put16(out, e.method);
    put16(out, dosTime);
    put16(out, dosDate);
    put32(out, e.crc);
    put32(out, e.compressedSize);
    put32(out, e.size);
    put16(out, std::uint16_t(e.name.size()));
}

// 4 signature bytes, 24 of shared fields and 2 of extra length make localHeaderSize, 30, followed
// by the name.
bool ZipWriter::writeHeader(const Entry& e)
{
    QByteArray r;
    put32(r, localHeaderSignature);
    putEntryFields(r, e);
    put16(r, 0); // extra field
    r += e.name;
    if (out_->write(r) != r.size())
        return fail(out_->errorString());
    return true;
}

// The header goes first with the checksum and sizes still open, and is written again once
// the bytes are through: each entry's bytes pass once, a chunk at a time.
bool ZipWriter::rewriteHeader(const Entry& e)
{
    // The name, and so the header's length, is unchanged since the first write. The new header
    // therefore overwrites the old one exactly, and the bytes after it are untouched.
    const qint64 end = out_->pos();
    if (!out_->seek(e.offset) || !writeHeader(e) || !out_->seek(end))
        return fail(error_.isEmpty() ? out_->errorString() : error_);
    return true;
}

bool ZipWriter::writeData(QByteArrayView data)
{
    // Both the open entry's compressed bytes and the file position must stay under the limit;
    // passing either abandons the entry rather than the archive.
    if (written_ + std::uint64_t(data.size()) >= limit || std::uint64_t(out_->pos()) + std::uint64_t(data.size()) >= limit)
        return abandon(QStringLiteral("%1 would pass 4 GiB").arg(QString::fromUtf8(current_.name)));
    if (out_->write(data.data(), data.size()) != data.size())
        return abandon(out_->errorString());
    written_ += std::uint64_t(data.size());
    return true;
}

bool ZipWriter::addBytes(const QString& name, const QByteArray& bytes)
{
    Entry entry;
    if (!begin(name, entry))
        return false;
    // The checksum is known before anything is written, so the header goes out once, complete.
    if (std::uint64_t(bytes.size()) >= limit)
        return fail(QStringLiteral("%1 is 4 GiB or more").arg(name));
    entry.method = stored;
    entry.size = entry.compressedSize = std::uint32_t(bytes.size());
    entry.crc = std::uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), std::size_t(bytes.size())));
    if (!writeHeader(entry))
        return false;
    if (out_->write(bytes) != bytes.size())
        return fail(out_->errorString());
    entries_.push_back(entry);
    return true;
}

bool ZipWriter::addFile(const QString& name, const QString& source)
{
    Entry entry;
    if (!begin(name, entry))
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 cannot be read: %2").arg(source, in.errorString()));
    if (std::uint64_t(in.size()) >= limit)
        return fail(QStringLiteral("%1 is 4 GiB or more").arg(name));
    entry.method = stored;
    entry.size = entry.compressedSize = std::uint32_t(in.size());
    // The header goes out with a checksum of 0 and is rewritten once the copy has computed it.
    if (!writeHeader(entry))
        return false;
    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t copied = 0;
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(chunk);
        if (bytes.isEmpty())
            return fail(QStringLiteral("%1 cannot be read: %2").arg(source, in.errorString()));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.constData()), std::size_t(bytes.size()));
        if (out_->write(bytes) != bytes.size())
            return fail(out_->errorString());
        copied += std::uint64_t(bytes.size());
    }
    // in.size() was taken before the copy, so a source that grew or shrank meanwhile would leave
    // the header's size wrong.
    if (copied != entry.size)
        return fail(QStringLiteral("%1 changed while it was read").arg(source));
    entry.crc = std::uint32_t(crc);
    if (!rewriteHeader(entry))
        return false;
    entries_.push_back(entry);
    return true;
}

bool ZipWriter::beginDeflated(const QString& name)
{
    if (!begin(name, current_))
        return false;
    current_.method = deflated;
    if (!writeHeader(current_))
        return false;
    // Negative window bits ask for raw deflate, with no zlib header or trailer, as zip holds it; 8
    // is zlib's default memory level.
    deflate_ = z_stream{};
    if (deflateInit2(&deflate_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return abandon(QStringLiteral("the compressor cannot start"));
    deflating_ = true;
    open_ = Open::Deflated;
    // written_ counts what drainDeflate() writes, while unpacked_ and crc_ cover what the caller
    // passes in; endDeflated() puts all three into the header.
    written_ = unpacked_ = 0;
    crc_ = crc32_z(0, nullptr, 0);
    return true;
}

bool ZipWriter::drainDeflate(int flush)
{
    char room[deflateRoom];
    int status = Z_OK;
    // The loop goes on while zlib fills the whole buffer, since more output may be pending, and
    // under Z_FINISH until the stream's end is written. With Z_NO_FLUSH, a buffer left partly
    // empty means all the input was taken.
    do {
        deflate_.next_out = reinterpret_cast<Bytef*>(room);
        deflate_.avail_out = deflateRoom;
        status = deflate(&deflate_, flush);
        if (status == Z_STREAM_ERROR)
            return abandon(QStringLiteral("the compressor failed"));
        if (!writeData(QByteArrayView(room, qsizetype(deflateRoom - deflate_.avail_out))))
            return false;
    } while (deflate_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return true;
}

bool ZipWriter::writeDeflated(QByteArrayView bytes)
{
    if (open_ != Open::Deflated)
        return fail(QStringLiteral("no deflated entry is open"));
    // An empty view may have no data at all, which zlib's checksum takes for a fresh start.
    if (bytes.isEmpty())
        return true;
    if (unpacked_ + std::uint64_t(bytes.size()) >= limit)
        return abandon(QStringLiteral("%1 is 4 GiB or more").arg(QString::fromUtf8(current_.name)));
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), std::size_t(bytes.size()));
    unpacked_ += std::uint64_t(bytes.size());
    // zlib counts its input in uInt; a view of any size goes in slices.
    while (!bytes.isEmpty()) {
        // 2^30 fits in a uInt, so each slice goes into avail_in whole.
        const qsizetype slice = std::min<qsizetype>(bytes.size(), qsizetype(1) << 30);
        deflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        deflate_.avail_in = uInt(slice);
        if (!drainDeflate(Z_NO_FLUSH))
            return false;
        bytes = bytes.sliced(slice);
    }
    return true;
}

bool ZipWriter::endDeflated()
{
    if (open_ != Open::Deflated)
        return fail(QStringLiteral("no deflated entry is open"));
    // With no input left, Z_FINISH flushes what zlib still holds and writes the stream's end.
    deflate_.next_in = nullptr;
    deflate_.avail_in = 0;
    if (!drainDeflate(Z_FINISH))
        return false;
    // The compressor is freed before the rewrite, so a failing rewrite leaves no zlib state; the
    // entry is then simply not added.
    deflateEnd(&deflate_);
    deflating_ = false;
    open_ = Open::None;
    current_.crc = std::uint32_t(crc_);
    current_.size = std::uint32_t(unpacked_);
    current_.compressedSize = std::uint32_t(written_);
    if (!rewriteHeader(current_))
        return false;
    entries_.push_back(current_);
    return true;
}

// The caller's checksum and unpacked size go into the header now. Only the compressed size,
// counted by writeData(), waits for endCompressed().
bool ZipWriter::beginCompressed(const QString& name, const Compressed& entry)
{
    if (!begin(name, current_))
        return false;
    if (entry.method != stored && entry.method != deflated)
        return fail(QStringLiteral("%1 is compressed by a method this archive does not write").arg(name));
    if (entry.size >= limit)
        return fail(QStringLiteral("%1 is 4 GiB or more").arg(name));
    current_.method = entry.method;
    current_.crc = entry.crc;
    current_.size = std::uint32_t(entry.size);
    if (!writeHeader(current_))
        return false;
    open_ = Open::Compressed;
    written_ = 0;
    return true;
}

bool ZipWriter::writeCompressed(QByteArrayView data)
{
    if (open_ != Open::Compressed)
        return fail(QStringLiteral("no compressed entry is open"));
    return writeData(data);
}

bool ZipWriter::endCompressed()
{
    if (open_ != Open::Compressed)
        return fail(QStringLiteral("no compressed entry is open"));
    // The entry is closed before the checks, so a refused entry still lets further entries begin.
    open_ = Open::None;
    // A stored entry's bytes are its content, so their count must equal the declared size.
    if (current_.method == stored && written_ != current_.size)
        return abandon(QStringLiteral("%1 is stored with a size other than its own").arg(QString::fromUtf8(current_.name)));
    current_.compressedSize = std::uint32_t(written_);
    if (!rewriteHeader(current_))
        return false;
    entries_.push_back(current_);
    return true;
}

bool ZipWriter::addCompressed(const QString& name, const Compressed& entry, QByteArrayView data)
{
    // Each step runs only if the one before succeeded; a failing writeCompressed() has already
    // abandoned the entry.
    return beginCompressed(name, entry) && writeCompressed(data) && endCompressed();
}

bool ZipWriter::finish()
{
    if (!isOpen())
        return fail(error_.isEmpty() ? QStringLiteral("the archive is not open") : error_);
    if (open_ != Open::None)
        return fail(QStringLiteral("an entry is still being written"));
    // The directory starts where the last entry's bytes end, and this offset goes into the end
    // record.
    const std::uint64_t start = std::uint64_t(out_->pos());
    QByteArray directory;
    for (const Entry& e : entries_) {
        put32(directory, directoryEntrySignature);
        put16(directory, versionNeeded); // made by: MS-DOS attributes, version 2.0
        putEntryFields(directory, e);
        put16(directory, 0); // extra field
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, e.offset);
        directory += e.name;
    }
    // The whole directory, names included, must end below the limit before the end record is
    // added.
    if (start + std::uint64_t(directory.size()) >= limit)
        return fail(QStringLiteral("the archive would pass 4 GiB"));
    const std::uint32_t centralSize = std::uint32_t(directory.size());
    // The end record holds two disk numbers of 0, the entry count for this disk and in all, the
    // directory's size and offset, and an empty comment: 22 bytes in all.
    put32(directory, endOfDirectorySignature);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, std::uint16_t(entries_.size()));
    put16(directory, std::uint16_t(entries_.size()));
    put32(directory, centralSize);
    put32(directory, std::uint32_t(start));
    put16(directory, 0);
    if (out_->write(directory) != directory.size())
        return fail(out_->errorString());
    // Only a file the writer opened itself is flushed and closed.
    if (out_ == &file_) {
        if (!file_.flush())
            return fail(file_.errorString());
        file_.close();
    }
    // A finished archive takes no more entries: its directory is written.
    out_ = nullptr;
    return true;
}

} // namespace tabulo
