#pragma once

#include "platform/emf/EmfPlayer.h"
#include "platform/emf/EmfState.h"
#include "platform/emf/TextShaper.h"

#include <QFont>
#include <QHash>
#include <QRawFont>

#include <optional>

class QPainter;

namespace tabulo::emf {

namespace text {
struct Letters;
}

// One extended text-out record, resolved against the device context it was played in.
struct TextRun {
    QVector<uint16_t> units; // UTF-16 code units, Latin-1 bytes, or glyph indices
    bool glyphIndices = false;
    bool latin1 = false;
    QVector<int32_t> dx, dy; // per code unit advances, logical units (dy only with PDY)
    QPointF reference;       // logical
    uint32_t align = 0;
    QColor color;
    bool opaqueBackground = false;
    QColor background;
    Font font;
    QTransform toDevice;         // logical units to device units
    QRectF opaqueRect, clipRect; // logical; empty when the record asks for none
};

// Draws text runs glyph by glyph at the positions their advance arrays give, so that text
// lands where the producer measured it whatever our fonts' own advances are. Fonts are
// matched once per face, size and style and kept for the whole playback.
class TextRenderer {
public:
    // Pixels per inch of the metafile's reference device, for fonts given in points.
    void setReferenceDpi(double dpi) { referenceDpi_ = dpi; }
    // Where letters that no reachable face holds are listed; none when null.
    void setMissingLetters(std::vector<MissingLetter>* sink) { missing_ = sink; }
    // Returns the run's advance in logical units (for text that updates the current position).
    double draw(QPainter& painter, const QTransform& deviceToTarget, const TextRun& run);

private:
    struct Resolved {
        QFont font;   // for text kept as text on vector devices
        QRawFont raw; // for placing glyphs one by one
        double em = 0;
        TextShaper shaper; // the raw font's own shaping, for runs placed cluster by cluster
        // A face that stands in for letters the run's face lacks may be upright or regular
        // where the run asked for italic or bold: the office then slants it (x moves by skew
        // per pixel above the baseline) and thickens its strokes, and so do we.
        double skew = 0;
        bool embolden = false;
        // The raw font is another file than the one Qt draws `font` from: text must be
        // drawn from the raw font's glyphs.
        bool rawOnly = false;
    };
    // Code units [from, to) of a run drawn with one face.
    struct FaceSpan {
        int from = 0, to = 0;
        const Resolved* face = nullptr;
    };
    // The run's face and the faces that stand in for letters it lacks (EmfTextFaces.cpp,
    // EmfTextFallback.cpp)
    const Resolved& resolve(const Font& f, double cellOrEmPx);
    const Resolved* fallbackFace(const Font& f, const Resolved& own, const QVector<char32_t>& letters);
    QHash<char32_t, const Resolved*> fallbacksFor(const Font& f, const Resolved& own, const QString& text);
    QVector<FaceSpan> spansOf(const Font& f, const Resolved& own, const QString& text);

    // A run measured and placed letter by letter (EmfText.cpp)
    std::optional<double> emPixels(const Font& font, double sy, const QTransform& deviceToTarget) const;
    void drawLetters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res, const TextRun& run,
                     const text::Letters& letters, QPointF shift, double stretch, bool keepText);
    static void drawLines(QPainter& painter, const Resolved& res, const TextRun& run, double px, QPointF shift,
                          double total);

    // Runs shaped whole or cluster by cluster (EmfTextShaping.cpp)
    bool drawByClusters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res, const TextRun& run,
                        QPointF start, QPointF unitScale, double stretch, bool keepText);
    double drawShapedSpans(QPainter& painter, const QTransform& glyphTransform, const QVector<FaceSpan>& spans,
                           const QString& text, bool rtl, double xShift, double yShift, double fitWidth, bool keepText,
                           const Font& font);
    void drawRightToLeftWords(QPainter& painter, const QTransform& baseline, const Resolved& res, const Font& font,
                              const text::Letters& letters, QPointF shift);
    void drawShapedRun(QPainter& painter, const QTransform& baseline, const Resolved& res, const Font& font,
                       const text::Letters& letters, QPointF shift, bool rtl, bool keepText);
    void noteMissing(const QString& text, const QVector<ShapedGlyph>& shaped, int offset, const Font& font);

    // Glyphs and characters in one face, slanted and thickened where it stands in for an
    // italic or bold one (EmfTextGlyphs.cpp)
    static void drawCharacters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res, QPointF at,
                               const QString& piece);
    static void drawGlyphs(QPainter& painter, const QTransform& glyphTransform, const Resolved& face,
                           const QVector<quint32>& glyphs, const QVector<QPointF>& positions);

    QHash<QString, Resolved> cache_;
    QHash<QString, Resolved> fallbacks_;
    double referenceDpi_ = 96;
    std::vector<MissingLetter>* missing_ = nullptr;
};

} // namespace tabulo::emf
