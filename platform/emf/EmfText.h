#pragma once

#include "platform/emf/EmfState.h"
#include "platform/emf/TextShaper.h"

#include <QFont>
#include <QHash>
#include <QRawFont>

class QPainter;

namespace tabulo::emf {

// One extended text-out record, resolved against the device context it was played in.
struct TextRun {
    QVector<uint16_t> units;   // UTF-16 code units, Latin-1 bytes, or glyph indices
    bool glyphIndices = false;
    bool latin1 = false;
    QVector<int32_t> dx, dy;   // per code unit advances, logical units (dy only with PDY)
    QPointF reference;         // logical
    uint32_t align = 0;
    QColor color;
    bool opaqueBackground = false;
    QColor background;
    Font font;
    QTransform toDevice;       // logical units to device units
    QRectF opaqueRect, clipRect; // logical; empty when the record asks for none
};

// Draws text runs glyph by glyph at the positions their advance arrays give, so that text
// lands where the producer measured it whatever our fonts' own advances are. Fonts are
// matched once per face, size and style and kept for the whole playback.
class TextRenderer {
public:
    // Pixels per inch of the metafile's reference device, for fonts given in points.
    void setReferenceDpi(double dpi) { referenceDpi_ = dpi; }
    // Returns the run's advance in logical units (for text that updates the current position).
    double draw(QPainter& painter, const QTransform& deviceToTarget, const TextRun& run);

private:
    struct Resolved {
        QFont font;    // for characters the matched font lacks (font fallback)
        QRawFont raw;  // for placing glyphs one by one
        double em = 0;
        TextShaper shaper; // the raw font's own shaping, for runs placed cluster by cluster
    };
    const Resolved& resolve(const Font& f, double cellOrEmPx);
    bool drawByClusters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res,
                        const TextRun& run, QPointF start, QPointF unitScale, double stretch,
                        bool needsWholeRun, bool keepText);
    static void drawCharacters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res,
                               QPointF at, const QString& piece);
    const TextShaper& fallbackShaper(const Resolved& res, const QString& text);

    QHash<QString, Resolved> cache_;
    QHash<QString, TextShaper> fallbackShapers_;
    double referenceDpi_ = 96;
};

} // namespace tabulo::emf
