#pragma once

#include "formats/ByteReader.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace tabulo {

// The entries of a zip archive held in memory, as much of the format as office packages
// use: stored and deflated entries, no encryption, no zip64. The bytes must outlive it.
class ZipArchive {
public:
    // Entries larger than this when inflated are refused: no part we read comes near it,
    // and a crafted archive could otherwise ask for any amount of memory.
    static constexpr qint64 maxEntrySize = 64 * 1024 * 1024;

    explicit ZipArchive(QByteArrayView bytes);

    bool isValid() const { return valid_; }
    // Names compare without regard to case, as package part names do.
    bool contains(const QString& name) const;
    // The whole entry, checked against its recorded size and checksum; nullopt when it is
    // missing, damaged or too large.
    std::optional<QByteArray> read(const QString& name) const;
    // At most the first maxBytes of the entry, unchecked past them.
    std::optional<QByteArray> readStart(const QString& name, qint64 maxBytes) const;

private:
    struct Entry {
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        qint64 localHeader = 0;
    };

    bool readCentralDirectory();
    const Entry* find(const QString& name) const;
    std::optional<QByteArrayView> compressedData(const Entry& entry) const;
    std::optional<QByteArray> extract(const Entry& entry, qint64 maxBytes, bool whole) const;

    ByteReader bytes_;
    std::map<QString, Entry> entries_; // by lower-case name
    bool valid_ = false;
};

} // namespace tabulo
