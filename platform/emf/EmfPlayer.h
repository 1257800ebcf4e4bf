#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class QPainter;

namespace tabulo::emf {

// A letter drawn as its face's missing-glyph box (or not at all): no face the playback
// could reach holds it.
struct MissingLetter {
    char32_t character = 0;
    QString face; // as the metafile names it
};

// What a playback met: how many records of each type, and which of them it could not draw.
struct PlaybackStats {
    std::map<uint32_t, int> records; // by record type, every record walked
    std::map<uint32_t, int> skipped; // record types it does not draw (unknown or unsupported)
    std::vector<MissingLetter> missingLetters;
};

// Plays the records of an EMF onto a painter so that the header's frame fills a target
// rectangle. Throws MetafileError on a malformed record; records it does not know are
// skipped and counted (TABULO_EMF_DEBUG=1 prints the counts to stderr).
class EmfPlayer {
public:
    explicit EmfPlayer(const QByteArray& bytes) : bytes_(bytes) {}

    void play(QPainter& painter, const QRectF& target);
    const PlaybackStats& stats() const { return stats_; }

private:
    const QByteArray& bytes_;
    PlaybackStats stats_;
};

} // namespace tabulo::emf
