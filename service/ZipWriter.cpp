/*
 * Writes an uncompressed ZIP archive to one file. Each addBytes or addFile call appends a local
 * header and the entry's bytes, and records its name, size, checksum and offset in entries_.
 * finish then writes the central directory from that list, followed by the end record, and closes
 * the file. Only the 32-bit form is written, so entries, offsets and the entry count are refused
 * before they would overflow its fields, and each failure leaves its message in error_.
 */
#include "service/ZipWriter.h"

#include <QtEndian>

#include <zlib.h>

#include <limits>

namespace tabulo {

namespace {

constexpr std::uint32_t localHeader = 0x04034b50;
constexpr std::uint32_t centralHeader = 0x02014b50;
constexpr std::uint32_t endOfCentral = 0x06054b50;
constexpr std::uint16_t versionNeeded = 20;
constexpr std::uint16_t utf8Names = 1u << 11;
constexpr std::uint16_t stored = 0;
// 1 January 2026, 00:00: entries carry no time of their own, so the same pictures give the
// same archive.
constexpr std::uint16_t dosTime = 0;
// DOS date bits: years since 1980 in the top seven, the month in the next four, the day in the low
// five. Here 46 << 9 | 1 << 5 | 1 gives 23585.
constexpr std::uint16_t dosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
// Files are copied a mebibyte at a time, so a large picture is never held whole.
constexpr qint64 chunk = 1 << 20;
// Every size and offset is checked with >= against this, so the all-ones value of a 32-bit field
// is never written.
constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();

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

// Stored entries have equal compressed and uncompressed sizes, so size fills both fields; there is
// no extra field, and the name follows the fixed part.
QByteArray localRecord(const QByteArray& name, std::uint32_t crc, std::uint32_t size)
{
    QByteArray r;
    put32(r, localHeader);
    put16(r, versionNeeded);
    put16(r, utf8Names);
    put16(r, stored);
    put16(r, dosTime);
    put16(r, dosDate);
    put32(r, crc);
    put32(r, size);
    put32(r, size);
    put16(r, std::uint16_t(name.size()));
    put16(r, 0);
    return r + name;
}

} // namespace

ZipWriter::ZipWriter(const QString& path) : file_(path)
{
    // On failure the writer stays closed: each add then fails in begin, and finish reports this
    // error.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        error_ = file_.errorString();
}

bool ZipWriter::fail(const QString& why)
{
    error_ = why;
    return false;
}

bool ZipWriter::begin(const QString& name, Entry& entry)
{
    if (!file_.isOpen())
        return fail(QStringLiteral("the archive is not open"));
    entry.name = name.toUtf8();
    // The name length is a 16-bit field, so an empty name or one over 65535 UTF-8 bytes is
    // refused.
    if (entry.name.isEmpty() || entry.name.size() > 0xffff)
        return fail(QStringLiteral("the name %1 cannot be stored").arg(name));
    // The header's offset must fit the central record's 32-bit field, and the entry count the end
    // record's 16-bit ones.
    if (std::uint64_t(file_.pos()) >= limit || entries_.size() >= 0xffff)
        return fail(QStringLiteral("the archive would pass 4 GiB or 65535 entries"));
    entry.offset = std::uint32_t(file_.pos());
    return true;
}

bool ZipWriter::addBytes(const QString& name, const QByteArray& bytes)
{
    Entry entry;
    if (!begin(name, entry))
        return false;
    if (std::uint64_t(bytes.size()) >= limit)
        return fail(QStringLiteral("%1 is 4 GiB or more").arg(name));
    entry.size = std::uint32_t(bytes.size());
    entry.crc = std::uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), std::size_t(bytes.size())));
    const QByteArray header = localRecord(entry.name, entry.crc, entry.size);
    if (file_.write(header) != header.size() || file_.write(bytes) != bytes.size())
        return fail(file_.errorString());
    // An entry joins the directory only once its header and bytes have both been written.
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
    entry.size = std::uint32_t(in.size());
    // The header goes first with the checksum still open, and is written again once the
    // bytes have been read through: each file is read once, a chunk at a time.
    const QByteArray placeholder = localRecord(entry.name, 0, entry.size);
    if (file_.write(placeholder) != placeholder.size())
        return fail(file_.errorString());
    // With a null buffer, crc32_z returns zlib's starting value, which each chunk then updates.
    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t copied = 0;
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(chunk);
        // A read that yields nothing before the end counts as an error, not as the end of the
        // file, so the loop cannot spin.
        if (bytes.isEmpty())
            return fail(QStringLiteral("%1 cannot be read: %2").arg(source, in.errorString()));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.constData()), std::size_t(bytes.size()));
        if (file_.write(bytes) != bytes.size())
            return fail(file_.errorString());
        copied += std::uint64_t(bytes.size());
    }
    // The placeholder already claims in.size() bytes, so a file that grew or shrank while it was
    // copied would not match its header.
    if (copied != entry.size)
        return fail(QStringLiteral("%1 changed while it was read").arg(source));
    entry.crc = std::uint32_t(crc);
    const qint64 end = file_.pos();
    const QByteArray header = localRecord(entry.name, entry.crc, entry.size);
    // The final header has the same length as the placeholder, so it overwrites it exactly;
    // seeking back to end lets the next entry follow the data.
    if (!file_.seek(entry.offset) || file_.write(header) != header.size() || !file_.seek(end))
        return fail(file_.errorString());
    entries_.push_back(entry);
    return true;
}

bool ZipWriter::finish()
{
    if (!file_.isOpen())
        return fail(error_.isEmpty() ? QStringLiteral("the archive is not open") : error_);
    const std::uint64_t start = std::uint64_t(file_.pos());
    QByteArray directory;
    for (const Entry& e : entries_) {
        put32(directory, centralHeader);
        put16(directory, versionNeeded); // made by: MS-DOS attributes, version 2.0
        put16(directory, versionNeeded);
        put16(directory, utf8Names);
        put16(directory, stored);
        put16(directory, dosTime);
        put16(directory, dosDate);
        put32(directory, e.crc);
        put32(directory, e.size);
        put32(directory, e.size);
        put16(directory, std::uint16_t(e.name.size()));
        put16(directory, 0); // extra field
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, e.offset);
        directory += e.name;
    }
    // Checked before anything is written, so an archive that would be too large fails with nothing
    // appended.
    if (start + std::uint64_t(directory.size()) >= limit)
        return fail(QStringLiteral("the archive would pass 4 GiB"));
    const std::uint32_t centralSize = std::uint32_t(directory.size());
    put32(directory, endOfCentral);
    put16(directory, 0);
    put16(directory, 0);
    // The entries on this disk and the entries in all are equal in a one-disk archive; begin kept
    // the count within 16 bits.
    put16(directory, std::uint16_t(entries_.size()));
    put16(directory, std::uint16_t(entries_.size()));
    put32(directory, centralSize);
    put32(directory, std::uint32_t(start));
    put16(directory, 0);
    if (file_.write(directory) != directory.size() || !file_.flush())
        return fail(file_.errorString());
    file_.close();
    return true;
}

} // namespace tabulo
