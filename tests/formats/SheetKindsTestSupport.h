/*
 * Gives the reader tests readable failure text for sheet lists, paths to their fixture and corpus
 * files, a way to load those files' bytes, and a way to build zip archives in memory. The zip
 * builder writes each entry's local header and data in turn, gathering the matching
 * central-directory records in a second buffer. That buffer is appended after the last entry,
 * followed by the end record, which points back to where the directory starts.
 */
#pragma once

// What the tests of the workbook readers share: kind names for their messages, the fixture
// and corpus files, and a small zip archive written here so that each entry's bytes and
// sizes are known.

#include "formats/SheetKinds.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace tabulo::test {

constexpr auto W = SheetKind::Worksheet;
constexpr auto C = SheetKind::Chart;
constexpr auto M = SheetKind::Macro;
constexpr auto D = SheetKind::Dialog;

inline const char* kindName(SheetKind kind)
{
    switch (kind) {
    case SheetKind::Worksheet: return "worksheet";
    case SheetKind::Chart: return "chart";
    case SheetKind::Macro: return "macro";
    case SheetKind::Dialog: return "dialog";
    }
    // Reached only for a value outside the four enumerators, such as an integer cast to SheetKind.
    return "?";
}

inline std::string describe(const SheetList& sheets)
{
    std::string text;
    // Each entry becomes "name:kind " with a trailing space, so two sheets give "A:worksheet
    // B:chart "; an empty list gives "".
    for (const SheetEntry& s : sheets)
        text += s.name.toStdString() + ":" + kindName(s.kind) + " ";
    return text;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString fixture(const char* name)
{
    return QStringLiteral(TABULO_FIXTURES_DIR "/sheet-kinds/") + QLatin1String(name);
}

inline QString corpus(const char* name)
{
    return QStringLiteral(TABULO_CORPUS_DIR "/") + QString::fromUtf8(name);
}

// A small archive written here, so that each entry's bytes and sizes are known.
inline QByteArray zipOf(const std::vector<std::pair<QByteArray, QByteArray>>& entries, bool deflate)
{
    QByteArray archive, directory;
    // Zip stores every integer little-endian, low byte first.
    const auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto u32 = [&](QByteArray& b, quint32 v) {
        u16(b, quint16(v & 0xFFFF));
        u16(b, quint16(v >> 16));
    };
    for (const auto& [name, content] : entries) {
        QByteArray data = content;
        if (deflate) {
            // qCompress output starts with a 4-byte length and a 2-byte zlib header, and ends with
            // an Adler-32; what remains is the raw deflate stream that zip method 8 expects.
            data = qCompress(content).mid(4 + 2); // zlib header off
            data.chop(4);                         // Adler-32 off
        }
        // The CRC is taken over the uncompressed bytes, as zip requires, even when the data is
        // deflated.
        const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size()));
        const quint32 offset = quint32(archive.size());
        u32(archive, 0x04034b50);
        u16(archive, 20);
        u16(archive, 0);
        u16(archive, deflate ? 8 : 0);
        // Modification time and date are both written as zero.
        u32(archive, 0);
        u32(archive, crc);
        u32(archive, quint32(data.size()));
        u32(archive, quint32(content.size()));
        u16(archive, quint16(name.size()));
        u16(archive, 0);
        archive += name + data;
        // The central record repeats the local header's fields and adds a zero comment length,
        // disk number and attributes, then the local header's offset.
        u32(directory, 0x02014b50);
        u16(directory, 20);
        u16(directory, 20);
        u16(directory, 0);
        u16(directory, deflate ? 8 : 0);
        u32(directory, 0);
        u32(directory, crc);
        u32(directory, quint32(data.size()));
        u32(directory, quint32(content.size()));
        u16(directory, quint16(name.size()));
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, 0);
        u32(directory, offset);
        directory += name;
    }
    const quint32 start = quint32(archive.size());
    archive += directory;
    // End record: disk numbers zero, entry counts for this disk and in total, directory size, the
    // directory's start, and no comment.
    u32(archive, 0x06054b50);
    u16(archive, 0);
    u16(archive, 0);
    u16(archive, quint16(entries.size()));
    u16(archive, quint16(entries.size()));
    u32(archive, quint32(directory.size()));
    u32(archive, start);
    u16(archive, 0);
    return archive;
}

} // namespace tabulo::test
