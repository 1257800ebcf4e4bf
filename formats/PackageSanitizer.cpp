/*
 * Writes a filtered copy of an Office Open XML zip package, reading a seekable input in three
 * stages. readDirectory parses the end-of-directory record and the central directory into Entry
 * records. It refuses zip64, encrypted parts, unknown methods, duplicate names and packages
 * without a content-types part. collect then inflates only the content-types part and the
 * relationships parts, to learn content types and the VBA project's targets, and fills removed_.
 * copyEntries streams every other part through unpack and filterPart: a part that needs no change
 * keeps its compressed bytes, and changed markup is inflated a second time through a filter that
 * writes deflated output. run calls the stages in that order, and the first refusal recorded in
 * result_ ends the chain.
 */
#include "formats/PackageSanitizer.h"

#include "formats/ZipFormat.h"

#include "formats/PackageXmlFilter.h"
#include "formats/ZipWriter.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <functional>
#include <limits>
#include <map>
#include <set>

namespace tabulo {

namespace {

using namespace zip;
// Input bytes read at a time: for stored data, for compressed input handed to inflate, and for
// verbatim copies of packed bytes.
constexpr qint64 readChunk = 64 * 1024;
// Size of the inflate output buffer. On the deflated path, each round hands at most this many
// bytes to take and the sink in one call.
constexpr qint64 inflateChunk = 256 * 1024;
// The start of a part that tells whether it is markup and in which encoding.
constexpr qsizetype sniffBytes = 1024;
// No part name of a workbook comes near this; the directory's names are all held at once.
constexpr qsizetype maxNameBytes = 4096;

// One central directory record. header is the local header's offset as the directory gives it.
// data is where the packed bytes begin, after that local header's own name and extra field.
struct Entry {
    QString name; // as stored
    QString key;  // as parts are compared: decoded, without a leading slash, lower case
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    qint64 packed = 0;
    qint64 size = 0;
    qint64 header = 0;
    qint64 data = 0;
};

// Decodes percent escapes, strips every leading slash and lower-cases the result. So
// "/XL/Work%20book.xml" becomes "xl/work book.xml". Duplicate detection and every set lookup in
// this file compare these keys.
QString partKey(const QString& name)
{
    QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(name.toUtf8()));
    while (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    return key.toLower();
}

// Keeps everything up to and including the last slash: "xl/worksheets/sheet1.xml" gives
// "xl/worksheets/". A key without a slash gives the empty string, since lastIndexOf returns -1 and
// left(0) is empty.
QString folderOf(const QString& key)
{
    return key.left(key.lastIndexOf(QLatin1Char('/')) + 1);
}

// A relationship's target as a part's key: resolved against the folder of the part whose
// relationships they are, dot segments removed.
QString resolveTarget(const QString& folder, QString target)
{
    target = target.trimmed();
    // A fragment is not part of the target part's name.
    const qsizetype hash = target.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        target.truncate(hash);
    // An absolute target ignores the folder; partKey strips its slash later.
    const QString path = target.startsWith(QLatin1Char('/')) ? target : folder + target;
    QStringList parts;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A ".." above the root is dropped rather than refused. With folder "xl/" and target
        // "../../a.bin", the path "xl/../../a.bin" keeps only "a.bin".
        if (segment == QLatin1String(".."))
            parts.isEmpty() ? void() : parts.removeLast();
        else if (segment != QLatin1String("."))
            parts.append(segment);
    }
    // Empty segments were skipped, so doubled slashes collapse in the join.
    return partKey(parts.join(QLatin1Char('/')));
}

bool isRelationshipsPart(const QString& key)
{
    // Matches the root "_rels/.rels" as well as nested ones such as "xl/_rels/workbook.xml.rels".
    // Keys are already lower case.
    return key.endsWith(QLatin1String(".rels")) && (key.startsWith(QLatin1String("_rels/")) || key.contains(QLatin1String("/_rels/")));
}

// The folder a relationships part's targets are relative to: that of its source part.
QString relationshipsBase(const QString& key)
{
    // For "xl/_rels/workbook.xml.rels" this gives "xl/", the folder of xl/workbook.xml. For the
    // root "_rels/.rels" it gives "". It is called only on keys that isRelationshipsPart accepted,
    // so the substring is present.
    const qsizetype at = key.lastIndexOf(QLatin1String("_rels/"));
    return key.left(at);
}

bool isMacroType(const QString& relationshipType)
{
    // Only the type URI's last segment is compared, lower-cased, so the URI's prefix does not
    // matter.
    const QString last = relationshipType.section(QLatin1Char('/'), -1).toLower();
    return last.startsWith(QLatin1String("vbaproject")) || last.contains(QLatin1String("vbadata"));
}

// Substring matches on the lower-cased type catch any content type naming the VBA project or its
// data.
bool isMacroContentType(const QString& contentType)
{
    const QString type = contentType.toLower();
    return type.contains(QLatin1String("vbaproject")) || type.contains(QLatin1String("vbadata"));
}

// Works on the file name alone, so such a part is left out even when no content type or
// relationship points at it.
bool isMacroName(const QString& key)
{
    const QString file = key.section(QLatin1Char('/'), -1);
    return file.startsWith(QLatin1String("vbaproject")) || file == QLatin1String("vbadata.xml");
}

// Uses the largest binary unit that divides the count exactly. So 1073741824 gives "1 GiB", 102400
// gives "100 KiB", and 1536 gives "1536 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 30) && bytes % (qint64(1) << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Holds the state of one run over an input and the writer of its copy. The stages share entries_,
// removed_, total_ and result_, so an instance serves a single run.
class Sanitizer {
public:
    // The limits are held by value; the output device is wrapped by the ZipWriter.
    Sanitizer(QIODevice& in, QIODevice& out, const PackageLimits& limits) : in_(in), writer_(&out), limits_(limits) {}

    PackageSanitizing run()
    {
        // Each stage returns false only after recording a refusal, so the && chain stops at the
        // first stage that fails.
        if (readDirectory() && collect() && copyEntries() && finish())
            return result_;
        // Counts gathered from parts copied before the failure are cleared, so a refused result
        // carries zero counts.
        result_.externalLinks = result_.hyperlinks = result_.formulas = result_.frozenCells = result_.macroParts = 0;
        return result_;
    }

private:
    // Only the first refusal is kept; a later one raised while unwinding does not replace it. It
    // always returns false, so callers can return its result directly.
    bool refuse(PackageRefusalReason reason, const QString& part, qint64 limit, const QString& detail = {})
    {
        if (!result_.refusal)
            result_.refusal = PackageRefusal{reason, part, limit, detail};
        return false;
    }
    bool damaged(const QString& detail) { return refuse(PackageRefusalReason::Damaged, {}, 0, detail); }
    // The writer's own error text becomes the detail.
    bool notWritten() { return refuse(PackageRefusalReason::NotWritten, {}, 0, writer_.errorString()); }

    bool readAt(qint64 at, qint64 count, QByteArray* bytes)
    {
        // The bounds are checked against the device size before seeking. count is compared with
        // size - at rather than adding at + count, so the sum cannot overflow. A short read fails
        // too.
        if (at < 0 || count < 0 || at > in_.size() || count > in_.size() - at || !in_.seek(at))
            return false;
        *bytes = in_.read(count);
        return bytes->size() == count;
    }

    bool readDirectory()
    {
        const qint64 size = in_.size();
        // The end-of-directory record lies within the last endOfDirectorySize bytes plus at most a
        // maxCommentSize comment. Reading that tail once lets the search scan it in memory.
        const qint64 tailStart = std::max<qint64>(0, size - endOfDirectorySize - maxCommentSize);
        QByteArray tail;
        if (size < endOfDirectorySize || !readAt(tailStart, size - tailStart, &tail))
            return damaged(QStringLiteral("it is not a zip package"));
        qsizetype end = -1;
        // Scans backwards from the last place where a whole record fits, and stops at the first
        // signature found.
        for (qsizetype at = tail.size() - endOfDirectorySize; at >= 0 && end < 0; --at)
            if (qFromLittleEndian<quint32>(tail.constData() + at) == endOfDirectorySignature)
                end = at;
        if (end < 0)
            return damaged(QStringLiteral("it is not a zip package"));
        const char* eocd = tail.constData() + end;
        // The total entry count and the directory's offset, read at their fixed offsets in the
        // record.
        const quint16 count = qFromLittleEndian<quint16>(eocd + 10);
        const qint64 directoryStart = qFromLittleEndian<quint32>(eocd + 16);
        // Nonzero disk numbers mark a multi-part archive. All-ones in the count or the offset is
        // the zip64 marker.
        if (qFromLittleEndian<quint16>(eocd + 4) != 0 || qFromLittleEndian<quint16>(eocd + 6) != 0 || count == 0xFFFF
            || directoryStart == 0xFFFFFFFF)
            return refuse(PackageRefusalReason::Unsupported, {}, 0,
                          QStringLiteral("it is a zip64 or multi-part archive, which no workbook needs"));
        // Checked against the count the record claims, before any directory record is read.
        if (count > limits_.maxEntries)
            return refuse(PackageRefusalReason::TooManyEntries, {}, limits_.maxEntries);
        // Keys seen so far, to catch two names that differ only in case, escapes or a leading
        // slash.
        std::set<QString> keys;
        qint64 at = directoryStart;
        // Records follow one another from the directory's start. Each record's length is its fixed
        // part plus its name, extra and comment lengths.
        for (int i = 0; i < count; ++i) {
            QByteArray record;
            if (!readAt(at, directoryEntrySize, &record) || qFromLittleEndian<quint32>(record.constData()) != directoryEntrySignature)
                return damaged(QStringLiteral("it is damaged: its directory is cut short"));
            const char* r = record.constData();
            const quint16 nameLength = qFromLittleEndian<quint16>(r + 28);
            // Bounds what one name costs to hold, since every name stays in entries_.
            if (nameLength > maxNameBytes)
                return refuse(PackageRefusalReason::Unsupported, {}, 0,
                              QStringLiteral("it names a part with more than %1 bytes").arg(maxNameBytes));
            QByteArray name;
            if (!readAt(at + directoryEntrySize, nameLength, &name))
                return damaged(QStringLiteral("it is damaged: its directory is cut short"));
            Entry e;
            e.name = QString::fromUtf8(name);
            e.key = partKey(e.name);
            e.flags = qFromLittleEndian<quint16>(r + 8);
            e.method = qFromLittleEndian<quint16>(r + 10);
            e.crc = qFromLittleEndian<quint32>(r + 16);
            // Both sizes come from the directory alone; unpack checks the real output against them
            // as it inflates.
            e.packed = qFromLittleEndian<quint32>(r + 20);
            e.size = qFromLittleEndian<quint32>(r + 24);
            e.header = qFromLittleEndian<quint32>(r + 42);
            // Skips name, extra field and comment to reach the next record.
            at += directoryEntrySize + nameLength + qFromLittleEndian<quint16>(r + 30) + qFromLittleEndian<quint16>(r + 32);
            if (e.flags & encryptedFlag)
                return refuse(PackageRefusalReason::Unsupported, e.name, 0,
                              QStringLiteral("its part %1 is encrypted").arg(e.name));
            if (e.method != stored && e.method != deflated)
                return refuse(PackageRefusalReason::Unsupported, e.name, 0,
                              QStringLiteral("its part %1 is compressed by a method (%2) that workbooks do not use")
                                  .arg(e.name)
                                  .arg(e.method));
            // The office would read one of two parts of the same name; the copy must hold the
            // one that was filtered, so neither is taken.
            if (!keys.insert(e.key).second)
                return damaged(QStringLiteral("it is damaged: it holds the part %1 twice").arg(e.name));
            // The local header's name and extra lengths may differ from the directory's, so the
            // data offset is computed from the local header.
            QByteArray local;
            if (!readAt(e.header, localHeaderSize, &local) || qFromLittleEndian<quint32>(local.constData()) != localHeaderSignature)
                return damaged(QStringLiteral("it is damaged: its part %1 is not where its directory says").arg(e.name));
            e.data = e.header + localHeaderSize + qFromLittleEndian<quint16>(local.constData() + 26)
                     + qFromLittleEndian<quint16>(local.constData() + 28);
            // A stored part must pack to exactly its size. The sum cannot overflow qint64, since
            // every term comes from a 32-bit or 16-bit field.
            if (e.data + e.packed > in_.size() || (e.method == stored && e.packed != e.size))
                return damaged(QStringLiteral("it is damaged: its part %1 is cut short").arg(e.name));
            entries_.push_back(e);
        }
        // What this filters is an Office Open XML package; any other zip (an OpenDocument
        // file above all) would pass through it unread.
        if (!keys.count(QStringLiteral("[content_types].xml")))
            return refuse(PackageRefusalReason::Unsupported, {}, 0,
                          QStringLiteral("it is not an Office Open XML package (it has no [Content_Types].xml)"));
        return true;
    }

    // Inflates an entry a chunk at a time into `sink`, within the bounds, and checks it
    // against its recorded size and checksum. `consumed` tells how many packed bytes the
    // stream took, which a copy of its compressed bytes takes too.
    bool unpack(const Entry& e, const std::function<bool(QByteArrayView)>& sink, bool counted, qint64* consumed = nullptr)
    {
        // The input position is shared by every read, so each pass seeks to the part's data first.
        if (!in_.seek(e.data))
            return damaged(QStringLiteral("it is damaged: its part %1 cannot be read").arg(e.name));
        qint64 produced = 0;
        // A ratio below 1 is raised to 1, which also keeps the overflow guard below from dividing
        // by zero.
        const qint64 ratio = std::max<qint64>(1, limits_.maxRatio);
        // crc32_z with a null buffer yields the initial checksum value.
        uLong crc = crc32_z(0, nullptr, 0);
        // Every unpacked chunk passes through take before the sink: it adds to the running count,
        // applies the limits, updates the checksum and forwards the bytes. With the default
        // limits, a part of 1,000 packed bytes is refused once its output passes both 102,400 and
        // 100,000 bytes, that is, once it passes 102,400.
        const auto take = [&](const char* bytes, qint64 n) {
            produced += n;
            // The product is formed only when it cannot overflow. A part too large for that is
            // left to the size limits.
            if (produced > limits_.ratioFromBytes && e.packed <= std::numeric_limits<qint64>::max() / ratio
                && produced > ratio * e.packed)
                return refuse(PackageRefusalReason::TooCompressed, e.name, limits_.maxRatio);
            // With counted, the parts already added to total_ count toward the package-wide limit.
            // Uncounted passes still keep the per-part bound.
            if (produced > limits_.maxUnpackedBytes || (counted && total_ + produced > limits_.maxUnpackedBytes))
                return refuse(PackageRefusalReason::TooLarge, e.name, limits_.maxUnpackedBytes);
            // Output past the recorded size is refused at once, instead of after the stream ends.
            if (produced > e.size)
                return damaged(QStringLiteral("it is damaged: its part %1 unpacks to more than its recorded size").arg(e.name));
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes), std::size_t(n));
            return sink(QByteArrayView(bytes, n));
        };
        // Packed bytes still to read; no pass reads past the directory's packed size.
        qint64 left = e.packed;
        bool ended = false;
        // Some writers deflate an empty part to no bytes at all.
        if (e.method == stored || (e.packed == 0 && e.size == 0)) {
            // Stored bytes, or the zero bytes of an empty part, go through take as they are read.
            while (left > 0) {
                const QByteArray bytes = in_.read(std::min(left, readChunk));
                if (bytes.isEmpty())
                    return damaged(QStringLiteral("it is damaged: its part %1 cannot be read").arg(e.name));
                left -= bytes.size();
                if (!take(bytes.constData(), bytes.size()))
                    return false;
            }
            // Reading all the packed bytes ends a stored part; its size and checksum are checked
            // below.
            ended = true;
        } else {
            z_stream stream{};
            // Negative window bits select raw deflate data without a zlib header, as zip stores
            // it.
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
                return damaged(QStringLiteral("its part %1 cannot be unpacked").arg(e.name));
            QByteArray output(inflateChunk, Qt::Uninitialized);
            QByteArray input;
            int status = Z_OK;
            bool ok = true;
            while (ok && status != Z_STREAM_END) {
                // New input is read only once inflate has used all of the previous chunk. input
                // keeps that buffer alive while stream points into it.
                if (stream.avail_in == 0) {
                    // Input exhausted before Z_STREAM_END leaves ended false, so the part is
                    // reported as cut short.
                    if (left == 0)
                        break;
                    input = in_.read(std::min(left, readChunk));
                    if (input.isEmpty()) {
                        ok = damaged(QStringLiteral("it is damaged: its part %1 cannot be read").arg(e.name));
                        break;
                    }
                    left -= input.size();
                    stream.next_in = reinterpret_cast<Bytef*>(input.data());
                    stream.avail_in = uInt(input.size());
                }
                // The output buffer is reused each round; take sees only the bytes produced in
                // this round.
                stream.next_out = reinterpret_cast<Bytef*>(output.data());
                stream.avail_out = uInt(output.size());
                status = inflate(&stream, Z_NO_FLUSH);
                // No progress with input and room left: the stream cannot go on.
                const bool stuck = status == Z_BUF_ERROR && stream.avail_in > 0 && stream.avail_out > 0;
                // Z_BUF_ERROR alone is tolerated: it also comes when inflate needs more input,
                // which the next round supplies.
                if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) || stuck) {
                    ok = damaged(QStringLiteral("it is damaged: its part %1 does not unpack").arg(e.name));
                    break;
                }
                const qint64 n = qint64(output.size()) - qint64(stream.avail_out);
                if (n > 0)
                    ok = take(output.constData(), n);
            }
            // Packed bytes after the stream's end are neither inflated nor counted.
            ended = status == Z_STREAM_END;
            if (consumed)
                *consumed = qint64(stream.total_in);
            inflateEnd(&stream);
            if (!ok)
                return false;
        }
        // Stored and empty parts use all of their packed bytes.
        if (consumed && (e.method == stored || e.packed == 0))
            *consumed = e.packed;
        if (!ended)
            return damaged(QStringLiteral("it is damaged: its part %1 is cut short").arg(e.name));
        // Short output fails the size check. The CRC compares the low 32 bits of zlib's checksum
        // with the directory's value.
        if (produced != e.size || std::uint32_t(crc) != e.crc)
            return damaged(QStringLiteral("it is damaged: its part %1 fails its checksum").arg(e.name));
        // Only a counted pass adds to the package total. The second, filtering pass over a changed
        // part is uncounted, so each part counts once.
        if (counted)
            total_ += produced;
        return true;
    }

    // Turns a filter failure into a refusal. Too-deep nesting becomes Unsupported; every other
    // failure is reported as FormulaTooLong with the formula limit.
    bool filterFailed(const Entry& e, const XmlPartFilter& filter)
    {
        if (filter.failure() == XmlPartFilter::Failure::TooDeep)
            return refuse(PackageRefusalReason::Unsupported, e.name, 0,
                          QStringLiteral("its part %1 nests its elements deeper than any workbook").arg(e.name));
        return refuse(PackageRefusalReason::FormulaTooLong, e.name, limits_.maxFormulaBytes);
    }

    // Runs the part through a filter with `rules` when it is markup: whether it is, and the
    // filter as it ended. Refuses markup in encodings the filter does not read.
    bool filterPart(const Entry& e, const XmlPartRules& rules, std::optional<XmlPartFilter>* filter, bool counted,
                    qint64* consumed)
    {
        // The first unpacked bytes are gathered here until there are enough for sniffXml to judge
        // the part.
        QByteArray head;
        bool decided = false;
        // Runs once: when head reaches sniffBytes, or after unpacking for a shorter part. NotXml
        // leaves filter empty, so the part is unpacked and checked but never filtered.
        const auto decide = [&]() {
            decided = true;
            QString encoding;
            switch (sniffXml(head, &encoding)) {
            case XmlSniff::NotXml: return true;
            case XmlSniff::Unsupported:
                return refuse(PackageRefusalReason::Unsupported, e.name, 0,
                              QStringLiteral("its part %1 is written in %2, which this program does not read")
                                  .arg(e.name, encoding));
            case XmlSniff::Xml: break;
            }
            // The filter is created only for markup and is first fed the gathered head, without an
            // output buffer. copyEntries later asks this filter whether the part would change.
            filter->emplace(rules, limits_.maxFormulaBytes);
            return (*filter)->feed(head, nullptr) || filterFailed(e, **filter);
        };
        const auto sink = [&](QByteArrayView bytes) {
            if (!decided) {
                head.append(bytes);
                // Returning true keeps unpack going while head is short. The decision then covers
                // all gathered bytes, which can be more than sniffBytes in one chunk.
                return head.size() < sniffBytes || decide();
            }
            // After the decision, the bytes of a non-markup part are dropped, and markup goes on
            // through the filter.
            return !*filter || (*filter)->feed(bytes, nullptr) || filterFailed(e, **filter);
        };
        // A part shorter than sniffBytes is decided only here, after it has unpacked in full.
        if (!unpack(e, sink, counted, consumed) || (!decided && !decide()))
            return false;
        // The filter's end is checked as well, so a failure found only there still refuses the
        // part.
        return !*filter || (*filter)->finish(nullptr) || filterFailed(e, **filter);
    }

    // What the copy needs to know before it writes: the content types of the parts and the
    // targets of the VBA project's relationships, hence which parts are left out.
    bool collect()
    {
        // overrides maps part keys to the types of Override elements; defaults maps lower-cased
        // extensions to the types of Default elements.
        std::map<QString, QString> overrides, defaults;
        std::set<QString> macroTargets;
        std::set<QString> keys;
        // Overrides are kept only for parts that are present.
        for (const Entry& e : entries_)
            keys.insert(e.key);
        // Only the content-types part and relationships parts are read in this stage. Their
        // callbacks fill the maps and return false, so nothing is dropped here.
        for (const Entry& e : entries_) {
            XmlPartRules rules;
            if (e.key == QLatin1String("[content_types].xml")) {
                rules.kind = XmlPartRules::Kind::ContentTypes;
                rules.dropsOverride = [&](const QString& part, const QString& type) {
                    if (keys.count(partKey(part)))
                        overrides[partKey(part)] = type;
                    return false;
                };
                rules.seesDefault = [&](const QString& extension, const QString& type) {
                    defaults[extension.toLower()] = type;
                };
            } else if (isRelationshipsPart(e.key)) {
                rules.kind = XmlPartRules::Kind::Relationships;
                const QString base = relationshipsBase(e.key);
                rules.dropsRelationship = [&, base](const QString& type, const QString& target, bool external) {
                    // External targets are not parts of the package, so only internal VBA targets
                    // are marked for removal.
                    if (isMacroType(type) && !external)
                        macroTargets.insert(resolveTarget(base, target));
                    return false;
                };
            } else {
                continue;
            }
            std::optional<XmlPartFilter> filter;
            // Uncounted, because copyEntries unpacks these parts again with counting.
            if (!filterPart(e, rules, &filter, false, nullptr))
                return false;
        }
        // An Override wins over the Default for the part's extension; with neither, the type is
        // empty.
        for (const Entry& e : entries_) {
            const auto type = overrides.find(e.key);
            // For "xl/vbaproject.bin" this gives "bin".
            const QString extension = e.key.section(QLatin1Char('.'), -1);
            const auto byExtension = defaults.find(extension);
            const QString contentType = type != overrides.end() ? type->second
                                        : byExtension != defaults.end() ? byExtension->second
                                                                        : QString();
            // A part is left out for its file name, its content type, or being the target of a VBA
            // relationship.
            if (isMacroName(e.key) || isMacroContentType(contentType) || macroTargets.count(e.key))
                removed_.insert(e.key);
            // The main part of an .xlsb workbook.
            else if (contentType.contains(QLatin1String(".sheet.binary."), Qt::CaseInsensitive))
                result_.binaryWorkbook = true;
        }
        // The relationships of a part left out go with it.
        for (const QString& key : std::set<QString>(removed_)) {
            // For "xl/vbaproject.bin" the candidate is "xl/_rels/vbaproject.bin.rels". The loop
            // walks a copy of removed_ because it inserts into it.
            const QString rels = folderOf(key) + QLatin1String("_rels/") + key.section(QLatin1Char('/'), -1) + QLatin1String(".rels");
            if (keys.count(rels))
                removed_.insert(rels);
        }
        return true;
    }

    // Rules for the copying stage. Content types drop Overrides of removed parts. Relationships
    // drop every VBA relationship, internal or external, and every internal one whose target was
    // removed. Other parts get the rules as constructed.
    XmlPartRules rulesFor(const Entry& e) const
    {
        XmlPartRules rules;
        if (e.key == QLatin1String("[content_types].xml")) {
            rules.kind = XmlPartRules::Kind::ContentTypes;
            // The callbacks hold this, so the rules must not outlive the Sanitizer.
            rules.dropsOverride = [this](const QString& part, const QString&) { return removed_.count(partKey(part)) > 0; };
        } else if (isRelationshipsPart(e.key)) {
            rules.kind = XmlPartRules::Kind::Relationships;
            const QString base = relationshipsBase(e.key);
            rules.dropsRelationship = [this, base](const QString& type, const QString& target, bool external) {
                return isMacroType(type) || (!external && removed_.count(resolveTarget(base, target)) > 0);
            };
        }
        return rules;
    }

    bool copyEntries()
    {
        // Parts are written in directory order.
        for (const Entry& e : entries_) {
            if (removed_.count(e.key)) {
                // Every part left out counts here, relationships parts of removed parts included.
                ++result_.macroParts;
                continue;
            }
            const XmlPartRules rules = rulesFor(e);
            std::optional<XmlPartFilter> check;
            qint64 consumed = 0;
            // The first pass unpacks and checks the whole part, adds it to the total, and records
            // how many packed bytes its stream used.
            if (!filterPart(e, rules, &check, true, &consumed))
                return false;
            // Non-markup parts, and markup the filter leaves unchanged, keep their original
            // compressed bytes and are not deflated again.
            if (!check || !check->changed()) {
                if (!copyCompressed(e, consumed))
                    return false;
                continue;
            }
            // Only now is it written, filtered, from a second pass over its bytes.
            XmlPartFilter filter(rules, limits_.maxFormulaBytes);
            // Filtered output is handed to the writer after each input chunk and then cleared, so
            // only one chunk's output is held at a time.
            QByteArray out;
            if (!writer_.beginDeflated(e.name))
                return notWritten();
            const auto sink = [&](QByteArrayView bytes) {
                if (!filter.feed(bytes, &out))
                    return filterFailed(e, filter);
                const bool written = writer_.writeDeflated(out);
                out.clear();
                return written || notWritten();
            };
            // Uncounted: the first pass already added this part to total_.
            if (!unpack(e, sink, false))
                return false;
            if (!filter.finish(&out))
                return filterFailed(e, filter);
            if (!writer_.writeDeflated(out) || !writer_.endDeflated())
                return notWritten();
            // Counts come only from parts that were rewritten; unchanged parts add nothing.
            result_.externalLinks += filter.externalLinks();
            result_.hyperlinks += filter.hyperlinks();
            result_.formulas += filter.formulas();
            result_.frozenCells += filter.frozenCells();
        }
        return true;
    }

    // Writes a part's packed bytes unchanged under its original method, checksum and size. packed
    // is the count the stream used, so bytes after the deflate stream's end are not copied.
    bool copyCompressed(const Entry& e, qint64 packed)
    {
        const ZipWriter::Compressed entry{e.method, e.crc, std::uint64_t(e.size)};
        if (!writer_.beginCompressed(e.name, entry))
            return notWritten();
        if (!in_.seek(e.data))
            return damaged(QStringLiteral("it is damaged: its part %1 cannot be read").arg(e.name));
        while (packed > 0) {
            const QByteArray bytes = in_.read(std::min(packed, readChunk));
            if (bytes.isEmpty())
                return damaged(QStringLiteral("it is damaged: its part %1 cannot be read").arg(e.name));
            packed -= bytes.size();
            if (!writer_.writeCompressed(bytes))
                return notWritten();
        }
        return writer_.endCompressed() || notWritten();
    }

    // A failure while the writer completes the archive is reported as NotWritten.
    bool finish() { return writer_.finish() || notWritten(); }

    QIODevice& in_;
    ZipWriter writer_;
    const PackageLimits limits_;
    std::vector<Entry> entries_;
    std::set<QString> removed_;
    qint64 total_ = 0;
    PackageSanitizing result_;
};

} // namespace

// Builds the sentence ending for each reason. Limit reasons name the limit and, when the caller
// gave one, the option that sets it.
QString describePackageRefusal(const PackageRefusal& refusal, const PackageLimitNames& names)
{
    const auto setBy = [](const QString& option) {
        // An empty option name adds nothing, so the limit reads as the program's own.
        return option.isEmpty() ? QString() : QStringLiteral(" (the limit set by %1)").arg(option);
    };
    switch (refusal.reason) {
    case PackageRefusalReason::Damaged:
    case PackageRefusalReason::Unsupported:
        return refusal.detail;
    case PackageRefusalReason::NotWritten:
        return QStringLiteral("its private copy cannot be written: %1").arg(refusal.detail);
    case PackageRefusalReason::TooManyEntries:
        // With limit 1000 and the name "--max-entries", this reads "it holds more than 1000 parts
        // (the limit set by --max-entries)".
        return QStringLiteral("it holds more than %1 parts%2").arg(refusal.limit).arg(setBy(names.maxEntries));
    case PackageRefusalReason::TooLarge:
        return QStringLiteral("its parts unpack to more than %1%2").arg(sizeText(refusal.limit), setBy(names.maxUnpackedBytes));
    case PackageRefusalReason::TooCompressed:
        // With limit 100 and the name "--max-zip-ratio", this ends "more than 100 times its packed
        // size (the limit set by --max-zip-ratio)".
        return QStringLiteral("its part %1 unpacks to more than %2 times its packed size%3")
            .arg(refusal.part)
            .arg(refusal.limit)
            .arg(setBy(names.maxRatio));
    case PackageRefusalReason::FormulaTooLong:
        return QStringLiteral("its part %1 holds a formula or element longer than %2%3")
            .arg(refusal.part, sizeText(refusal.limit), setBy(names.maxFormulaBytes));
    }
    // Reached only for a value outside the enumeration.
    return refusal.detail;
}

PackageSanitizing sanitizePackage(QIODevice& package, QIODevice& copy, const PackageLimits& limits)
{
    // The sanitizer seeks back and forth in the input, so an unreadable or sequential device is
    // refused before anything is read.
    if (!package.isOpen() || !package.isReadable() || package.isSequential()) {
        PackageSanitizing result;
        result.refusal = PackageRefusal{PackageRefusalReason::Damaged, {}, 0, QStringLiteral("it cannot be read")};
        return result;
    }
    return Sanitizer(package, copy, limits).run();
}

PackageSanitizing sanitizePackageFile(const QString& package, const QString& copy, const PackageLimits& limits)
{
    PackageSanitizing result;
    QFile in(package);
    if (!in.open(QIODevice::ReadOnly)) {
        result.refusal = PackageRefusal{PackageRefusalReason::Damaged, {}, 0,
                                        QStringLiteral("it cannot be read: %1").arg(in.errorString())};
        return result;
    }
    QFile out(copy);
    // Truncation keeps an existing file from leaving old bytes after a shorter copy.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.refusal = PackageRefusal{PackageRefusalReason::NotWritten, {}, 0, out.errorString()};
        return result;
    }
    result = sanitizePackage(in, out, limits);
    // A flush failure surfaces only here, after every part was written.
    if (result.ok() && !out.flush())
        result.refusal = PackageRefusal{PackageRefusalReason::NotWritten, {}, 0, out.errorString()};
    out.close();
    // A refused copy is incomplete, so it is deleted once closed; on success it is kept.
    if (!result.ok())
        out.remove();
    return result;
}

} // namespace tabulo
