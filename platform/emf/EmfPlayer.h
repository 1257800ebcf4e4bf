#pragma once

#include <QByteArray>
#include <QRectF>

#include <cstdint>
#include <map>

class QPainter;

namespace tabulo::emf {

// What a playback met: how many records of each type, and which of them it could not draw.
struct PlaybackStats {
    std::map<uint32_t, int> records;  // by record type, every record walked
    std::map<uint32_t, int> skipped;  // record types it does not draw (unknown or unsupported)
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
