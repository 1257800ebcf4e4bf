/*
 * Reads an office package held in memory. The constructor finds the end-of-directory record and
 * walks the central directory it points to. It keeps each entry's sizes, checksum, method and
 * local header offset in a map keyed by lower-cased name. Any fault there leaves the archive
 * invalid and empty. read() and readStart() look a name up, reach the entry's bytes through its
 * local header, and copy or inflate them; read() also checks the size and checksum.
 */
#include "formats/ZipArchive.h"

#include "formats/ZipFormat.h"

#include <zlib.h>

#include <algorithm>

namespace tabulo {

namespace {

using namespace zip;

// The end-of-directory record sits before a comment of up to 64 KiB; the last signature
// wins, since a comment may itself hold the four bytes.
qint64 findEndOfDirectory(const ByteReader& bytes)
{
    // For a file of exactly 22 bytes the search starts and ends at 0. A file shorter than the
    // record gives a negative start, so the loop never runs and -1 comes back.
    const qint64 last = qint64(bytes.size()) - endOfDirectorySize;
    const qint64 first = std::max<qint64>(0, last - maxCommentSize);
    for (qint64 at = last; at >= first; --at)
        if (bytes.u32(at) == endOfDirectorySignature)
            return at;
    return -1;
}

// Inflates raw deflate data, with no zlib header, as zip entries hold it, into a buffer of
// maxBytes that is then cut to what came out. It stops when the buffer is full or the stream ends.
// A zlib error, or input running out first, gives an empty result. *ended tells whether the
// stream's end marker was reached.
QByteArray inflateRaw(QByteArrayView input, qint64 maxBytes, bool* ended)
{
    *ended = false;
    QByteArray output(maxBytes, Qt::Uninitialized);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    int status = Z_OK;
    while (status == Z_OK && stream.avail_out > 0)
        status = inflate(&stream, Z_NO_FLUSH);
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    // Z_BUF_ERROR with room left means the input ran out before the stream's end.
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && stream.avail_out == 0))
        return {};
    *ended = status == Z_STREAM_END;
    output.truncate(produced);
    return output;
}

} // namespace

ZipArchive::ZipArchive(QByteArrayView bytes) : bytes_(bytes)
{
    valid_ = readCentralDirectory();
    if (!valid_)
        entries_.clear();
}

bool ZipArchive::readCentralDirectory()
{
    const qint64 end = findEndOfDirectory(bytes_);
    if (end < 0)
        return false;
    // The record holds its disk numbers at 4 and 6, the entry count at 10, the directory's size at
    // 12 and its offset at 16.
    const quint16 count = bytes_.u16(end + 10);
    const qint64 directorySize = bytes_.u32(end + 12);
    const qint64 directoryStart = bytes_.u32(end + 16);
    // Zip64 archives mark these fields as all ones; multi-disk archives are not packages.
    if (bytes_.u16(end + 4) != 0 || bytes_.u16(end + 6) != 0 || count == 0xFFFF || directoryStart == 0xFFFFFFFF
        || directoryStart + directorySize > end)
        return false;
    // Each entry must start with its signature and end within the directory's declared size; the
    // first one that does not fails the whole archive.
    qint64 at = directoryStart;
    for (int i = 0; i < count; ++i) {
        if (!bytes_.fits(at, directoryEntrySize) || bytes_.u32(at) != directoryEntrySignature)
            return false;
        const quint16 nameLength = bytes_.u16(at + 28);
        // An entry is 46 fixed bytes followed by its name, extra field and comment, whose lengths
        // sit at 28, 30 and 32.
        const qint64 next = at + directoryEntrySize + nameLength + bytes_.u16(at + 30) + bytes_.u16(at + 32);
        if (next > directoryStart + directorySize)
            return false;
        Entry entry;
        entry.flags = bytes_.u16(at + 8);
        entry.method = bytes_.u16(at + 10);
        entry.crc = bytes_.u32(at + 16);
        entry.compressedSize = bytes_.u32(at + 20);
        entry.size = bytes_.u32(at + 24);
        entry.localHeader = bytes_.u32(at + 42);
        const QByteArrayView name = bytes_.sub(at + directoryEntrySize, nameLength).view();
        // emplace leaves an existing key alone, so of two names that differ only in case, the
        // first in the directory is kept.
        entries_.emplace(QString::fromUtf8(name).toLower(), entry);
        at = next;
    }
    return true;
}

const ZipArchive::Entry* ZipArchive::find(const QString& name) const
{
    const auto it = entries_.find(name.toLower());
    return it == entries_.end() ? nullptr : &it->second;
}

bool ZipArchive::contains(const QString& name) const
{
    return find(name) != nullptr;
}

std::optional<QByteArrayView> ZipArchive::compressedData(const Entry& entry) const
{
    const qint64 header = entry.localHeader;
    if (!bytes_.fits(header, localHeaderSize) || bytes_.u32(header) != localHeaderSignature)
        return std::nullopt;
    // The data follows the local header's own name and extra field. Their lengths, at 26 and 28,
    // may differ from the directory's, so they are read here.
    const qint64 data = header + localHeaderSize + bytes_.u16(header + 26) + bytes_.u16(header + 28);
    if (!bytes_.fits(data, entry.compressedSize))
        return std::nullopt;
    return bytes_.sub(data, entry.compressedSize).view();
}

std::optional<QByteArray> ZipArchive::extract(const Entry& entry, qint64 maxBytes, bool whole) const
{
    if ((entry.flags & encryptedFlag) || (whole && entry.size > maxEntrySize))
        return std::nullopt;
    const auto input = compressedData(entry);
    if (!input)
        return std::nullopt;
    // For readStart on an entry of 100 bytes with maxBytes 4096, wanted is 100, so a short entry
    // is read whole and still counts as a full start.
    const qint64 wanted = std::min({maxBytes, entry.size, maxEntrySize});
    QByteArray output;
    bool ended = false;
    if (entry.method == stored) {
        if (entry.compressedSize != entry.size)
            return std::nullopt;
        // compressedSize equals size here, so the view holds at least wanted bytes.
        output = input->first(wanted).toByteArray();
        ended = true;
    } else if (entry.method == deflated) {
        // A byte of room past a whole entry lets the stream reach its end marker, and shows
        // an entry that inflates to more than it declares.
        output = inflateRaw(*input, whole ? wanted + 1 : wanted, &ended);
    } else {
        return std::nullopt;
    }
    // A partial read succeeds only when exactly wanted bytes came out; no checksum can be checked
    // on part of an entry.
    if (!whole)
        return output.size() == wanted ? std::optional(output) : std::nullopt;
    // A whole entry that inflates to more than its recorded size ends without Z_STREAM_END.
    const bool complete = output.size() == entry.size && (ended || entry.size == 0);
    // Past the marker check, both the length and the CRC-32 of the output must match the
    // directory.
    if (!complete || crc32(0, reinterpret_cast<const Bytef*>(output.constData()), uInt(output.size())) != entry.crc)
        return std::nullopt;
    return output;
}

std::optional<QByteArray> ZipArchive::read(const QString& name) const
{
    const Entry* entry = find(name);
    if (!entry)
        return std::nullopt;
    return extract(*entry, maxEntrySize, true);
}

std::optional<QByteArray> ZipArchive::readStart(const QString& name, qint64 maxBytes) const
{
    const Entry* entry = find(name);
    if (!entry || maxBytes < 0)
        return std::nullopt;
    return extract(*entry, maxBytes, false);
}

} // namespace tabulo
