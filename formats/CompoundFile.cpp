/*
 * Reads a compound file held in memory in a fixed order: the header, then the sector allocation
 * table, the directory, and the mini stream with its own table. Each step uses what the earlier
 * steps stored, so the constructor stops at the first failure and leaves the file invalid. A
 * stream is read by following its chain of sector numbers through one of the two tables. Streams
 * smaller than the header's cutoff come from the mini stream's 64-byte sectors, the others from
 * the file's own sectors. Each walk along a chain is bounded by its table's size or by the file's,
 * so a looping or out-of-range link ends the read with a failure.
 */
#include "formats/CompoundFile.h"

#include "formats/ContainerSignatures.h"

#include <set>

namespace tabulo {

namespace {

constexpr qint64 headerSize = 512;
constexpr int headerDifatEntries = 109;
constexpr quint32 endOfChain = 0xFFFFFFFE;
constexpr quint32 noStream = 0xFFFFFFFF;
constexpr qint64 directoryEntrySize = 128;
constexpr quint8 streamObject = 2;
constexpr quint8 rootObject = 5;

} // namespace

CompoundFile::CompoundFile(QByteArrayView bytes) : bytes_(bytes)
{
    // The && stops at the first failure; later steps rely on sectorSize_, fat_ and the root entry
    // set by earlier ones.
    valid_ = readHeader() && readSectorTable() && readDirectory() && readMiniStream();
}

bool CompoundFile::readHeader()
{
    // All header fields read here and in readSectorTable lie inside these first 512 bytes, so
    // those reads cannot throw.
    if (!bytes_.fits(0, headerSize) || !StartsAsCompoundFile(bytes_.view()))
        return false;
    const quint16 sectorShift = bytes_.u16(30);
    const quint16 miniShift = bytes_.u16(32);
    // Version 3 files use 512-byte sectors, version 4 files 4096-byte ones.
    if (bytes_.u16(28) != 0xFFFE || (sectorShift != 9 && sectorShift != 12) || miniShift != 6)
        return false;
    // A shift of 9 gives 512-byte sectors and 12 gives 4096; the mini shift of 6 gives 64 bytes.
    sectorSize_ = qint64(1) << sectorShift;
    miniSectorSize_ = qint64(1) << miniShift;
    miniCutoff_ = bytes_.u32(56);
    // Rounds up and includes the header's room: a 1500-byte file with 512-byte sectors counts
    // (1499)/512+1 = 3.
    sectorCount_ = (qint64(bytes_.size()) - 1) / sectorSize_ + 1;
    return true;
}

QByteArrayView CompoundFile::sector(quint32 index) const
{
    // Sector 0 starts after the header, which takes one sector's room in version 4 files.
    const qint64 at = (qint64(index) + 1) * sectorSize_;
    // The last sector may be cut short by writers that do not pad the file.
    const qint64 available = qint64(bytes_.size()) - at;
    if (available <= 0)
        return {};
    return bytes_.sub(at, std::min(available, sectorSize_)).view();
}

QByteArrayView CompoundFile::miniSector(quint32 index) const
{
    const qint64 at = qint64(index) * miniSectorSize_;
    // Only whole mini sectors are returned; an empty view makes chain() fail as too short.
    if (at + miniSectorSize_ > miniStream_.size())
        return {};
    return QByteArrayView(miniStream_).sliced(at, miniSectorSize_);
}

bool CompoundFile::readSectorTable()
{
    const quint32 fatSectors = bytes_.u32(44);
    const qint64 sectorCount = sectorCount_;
    // A table cannot take more sectors than the file has.
    if (fatSectors == 0 || fatSectors > sectorCount)
        return false;
    std::vector<quint32> locations;
    for (int i = 0; i < headerDifatEntries && locations.size() < fatSectors; ++i)
        locations.push_back(bytes_.u32(76 + 4 * i));
    // Further locations sit in a chain of sectors, each ending with the next one's number.
    quint32 next = bytes_.u32(68);
    // Each location sector holds sectorSize/4 - 1 locations, with the next sector's number in its
    // last four bytes: 127 locations for 512-byte sectors.
    const qint64 perSector = sectorSize_ / 4 - 1;
    for (qint64 hops = 0; locations.size() < fatSectors; ++hops) {
        const ByteReader difat(sector(next));
        // The hop bound breaks loops, and requiring a full sector keeps the reads below inside it.
        if (hops > sectorCount || qint64(difat.size()) != sectorSize_)
            return false;
        for (qint64 i = 0; i < perSector && locations.size() < fatSectors; ++i)
            locations.push_back(difat.u32(4 * i));
        next = difat.u32(4 * perSector);
    }
    for (quint32 location : locations) {
        const ByteReader table(sector(location));
        if (qint64(table.size()) != sectorSize_)
            return false;
        // Each table sector adds sectorSize/4 links, 128 for 512-byte sectors.
        for (qint64 at = 0; at < sectorSize_; at += 4)
            fat_.push_back(table.u32(at));
    }
    return true;
}

std::optional<QByteArray> CompoundFile::chain(const std::vector<quint32>& table, quint32 start, quint64 size,
                                              qint64 unit, QByteArrayView (CompoundFile::*unitAt)(quint32) const) const
{
    // No stream can be larger than the file that holds it.
    if (size > quint64(bytes_.size()))
        return std::nullopt;
    QByteArray data;
    data.reserve(qsizetype(size));
    quint32 current = start;
    // A chain longer than its table has a loop.
    for (std::size_t hops = 0; quint64(data.size()) < size; ++hops) {
        // A link past the table, such as the end-of-chain mark while data is still wanted, ends
        // the read.
        if (current >= table.size() || hops >= table.size())
            return std::nullopt;
        const QByteArrayView bytes = (this->*unitAt)(current);
        // Only the last unit is taken in part: a 1000-byte stream in 512-byte sectors takes 512
        // and then 488 bytes.
        const qint64 wanted = std::min<qint64>(unit, qint64(size) - data.size());
        if (bytes.size() < wanted)
            return std::nullopt;
        data.append(bytes.first(wanted));
        current = table[current];
    }
    return data;
}

std::optional<QByteArray> CompoundFile::sectors(quint32 start, quint64 size) const
{
    return chain(fat_, start, size, sectorSize_, &CompoundFile::sector);
}

bool CompoundFile::readDirectory()
{
    // The directory's size is not recorded in version 3 files: it runs to its chain's end.
    quint32 current = bytes_.u32(48);
    QByteArray entries;
    // A chain cannot visit more sectors than the file has without a loop.
    for (qint64 hops = 0; current != endOfChain; ++hops) {
        const QByteArrayView bytes = sector(current);
        // Entries are cut from these sectors in 128-byte slices, so each sector must be complete.
        if (current >= fat_.size() || hops >= sectorCount_ || bytes.size() != sectorSize_)
            return false;
        entries.append(bytes);
        current = fat_[current];
    }
    const ByteReader reader(entries);
    for (qint64 at = 0; reader.fits(at, directoryEntrySize); at += directoryEntrySize) {
        DirectoryEntry entry;
        // The recorded length counts the terminating null character, hence the two bytes dropped,
        // and is capped at the 64-byte field.
        const int nameBytes = std::min<int>(reader.u16(at + 64), 64);
        const QByteArrayView name = reader.sub(at, std::max(0, nameBytes - 2)).view();
        // ByteReader asserts a little-endian host, so the UTF-16 name bytes can be read in place.
        entry.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data()), name.size() / 2);
        entry.type = reader.u8(at + 66);
        entry.left = reader.u32(at + 68);
        entry.right = reader.u32(at + 72);
        entry.child = reader.u32(at + 76);
        entry.start = reader.u32(at + 116);
        // Version 3 files may leave garbage in the size's high half.
        entry.size = sectorSize_ == 512 ? reader.u32(at + 120) : reader.u64(at + 120);
        directory_.push_back(entry);
    }
    // topLevel and readMiniStream take the root from front(), so entry 0 must be the root.
    return !directory_.empty() && directory_.front().type == rootObject;
}

bool CompoundFile::readMiniStream()
{
    const DirectoryEntry& root = directory_.front();
    // With no mini stream, miniFat_ stays empty, so reading any non-empty stream under the cutoff
    // fails.
    if (root.size == 0)
        return true;
    const auto stream = sectors(root.start, root.size);
    const quint32 miniFatSectors = bytes_.u32(64);
    // The mini table's size comes from its sector count at offset 64, and its start from offset
    // 60.
    const auto table = sectors(bytes_.u32(60), quint64(miniFatSectors) * quint64(sectorSize_));
    if (!stream || !table)
        return false;
    miniStream_ = *stream;
    const ByteReader reader(*table);
    for (qint64 at = 0; reader.fits(at, 4); at += 4)
        miniFat_.push_back(reader.u32(at));
    return true;
}

const CompoundFile::DirectoryEntry* CompoundFile::topLevel(const QString& name) const
{
    // The root's children form a tree through their left and right links.
    std::vector<quint32> pending{directory_.front().child};
    std::set<quint32> seen;
    while (!pending.empty()) {
        const quint32 index = pending.back();
        pending.pop_back();
        // The seen set stops cycles among the links, and noStream marks a missing branch.
        if (index == noStream || index >= directory_.size() || !seen.insert(index).second)
            continue;
        const DirectoryEntry& entry = directory_[index];
        if (entry.type == streamObject && entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return nullptr;
}

std::optional<QByteArray> CompoundFile::stream(const QString& name) const
{
    if (!valid_)
        return std::nullopt;
    const DirectoryEntry* entry = topLevel(name);
    if (!entry)
        return std::nullopt;
    // With a cutoff of 4096, a 100-byte stream is read from two 64-byte mini sectors through the
    // mini table.
    if (entry->size < miniCutoff_)
        return chain(miniFat_, entry->start, entry->size, miniSectorSize_, &CompoundFile::miniSector);
    return sectors(entry->start, entry->size);
}

} // namespace tabulo
