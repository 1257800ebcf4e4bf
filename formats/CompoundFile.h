#pragma once

#include "formats/ByteReader.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tabulo {

// The streams of a compound file (the container of .xls workbooks) held in memory: its
// sector tables, directory and mini stream, each link and size checked against the file.
// The bytes must outlive it.
class CompoundFile {
public:
    explicit CompoundFile(QByteArrayView bytes);

    bool isValid() const { return valid_; }
    // A stream at the top of the file, by name without regard to case; nullopt when there
    // is none or its chain of sectors is damaged.
    std::optional<QByteArray> stream(const QString& name) const;
    // Whether the directory lists such a stream, without reading it.
    bool contains(const QString& name) const { return valid_ && topLevel(name) != nullptr; }

private:
    struct DirectoryEntry {
        QString name;
        quint8 type = 0;
        quint32 left = 0, right = 0, child = 0;
        quint32 start = 0;
        quint64 size = 0;
    };

    bool readHeader();
    bool readSectorTable();
    bool readDirectory();
    bool readMiniStream();
    std::optional<QByteArray> chain(const std::vector<quint32>& table, quint32 start, quint64 size, qint64 unit,
                                    QByteArrayView (CompoundFile::*unitAt)(quint32) const) const;
    std::optional<QByteArray> sectors(quint32 start, quint64 size) const;
    QByteArrayView sector(quint32 index) const;
    QByteArrayView miniSector(quint32 index) const;
    const DirectoryEntry* topLevel(const QString& name) const;

    ByteReader bytes_;
    qint64 sectorSize_ = 0;
    qint64 miniSectorSize_ = 0;
    qint64 sectorCount_ = 0; // counting a last one cut short
    quint32 miniCutoff_ = 0;
    std::vector<quint32> fat_;
    std::vector<quint32> miniFat_;
    std::vector<DirectoryEntry> directory_;
    QByteArray miniStream_;
    bool valid_ = false;
};

} // namespace tabulo
