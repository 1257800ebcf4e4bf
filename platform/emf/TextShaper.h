#pragma once

#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QVector>

#include <memory>

struct hb_font_t;

namespace tabulo::emf {

// One glyph of a shaped run: the font's glyph index, the UTF-16 index of the first code
// unit of the cluster it belongs to, and its offset from that cluster's start in pixels
// (y down).
struct ShapedGlyph {
    quint32 glyph = 0;
    int cluster = 0;
    QPointF offset;
    double advance = 0; // pixels
};

// Shapes text with the very font file a QRawFont draws with, so the glyph indices it
// answers are that font's. A ligature comes back as one glyph for the cluster of its first
// letter, a letter with its marks as one cluster, as the office's own shaper returns them.
class TextShaper {
public:
    TextShaper() = default;
    // With the font file (and face index) the raw font was loaded from, when known: the
    // file's tables are used where it is the raw font's.
    explicit TextShaper(const QRawFont& raw, const QString& file = {}, int index = 0);

    bool isValid() const { return font_ != nullptr; }
    // Glyphs in visual order, left to right (a right-to-left run's clusters come last
    // letter first); empty when the shaper is not valid.
    QVector<ShapedGlyph> shape(const QString& text, bool rightToLeft = false) const;
    const QRawFont& rawFont() const { return raw_; }

private:
    std::shared_ptr<hb_font_t> font_;
    QRawFont raw_;
    double pixelsPerUnit_ = 0;
};

} // namespace tabulo::emf
