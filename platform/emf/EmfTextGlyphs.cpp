#include "platform/emf/EmfText.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tabulo::emf {

namespace {

// The office's thickening of a regular face standing in for a bold one: the outline grows
// by a 24th of the em, as it draws it on screen.
constexpr double kArtificialBoldPerEm = 1.0 / 24.0;

// Slants what is drawn through glyphTransform about the baseline at y.
QTransform slanted(const QTransform& glyphTransform, double skew, double baseline)
{
    if (skew == 0)
        return glyphTransform;
    return QTransform(1, 0, -skew, 1, skew * baseline, 0) * glyphTransform;
}

} // namespace

// The characters of one cluster at their place, in the run's face at its em: the device
// writes them as text (the font's integer pixel size scaled to the em, as the whole-run
// path does).
void TextRenderer::drawCharacters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res, QPointF at,
                                  const QString& piece)
{
    const double scale = res.em / std::max(1, res.font.pixelSize());
    QTransform t = slanted(glyphTransform, res.skew, at.y());
    t.scale(scale, scale);
    painter.setTransform(t);
    painter.setFont(res.font);
    painter.drawText(at / scale, piece);
}

// Glyphs at their positions in one face; a face standing in for an italic or bold one is
// slanted about the glyphs' baseline and thickened as the office does it.
void TextRenderer::drawGlyphs(QPainter& painter, const QTransform& glyphTransform, const Resolved& face,
                              const QVector<quint32>& glyphs, const QVector<QPointF>& positions)
{
    if (glyphs.isEmpty())
        return;
    painter.setTransform(slanted(glyphTransform, face.skew, positions.first().y()));
    if (face.embolden) {
        QPainterPath outline;
        for (int i = 0; i < glyphs.size(); ++i)
            outline.addPath(face.raw.pathForGlyph(glyphs[i]).translated(positions[i]));
        outline.setFillRule(Qt::WindingFill);
        const QColor colour = painter.pen().color();
        painter.fillPath(outline, colour);
        painter.strokePath(outline,
                           QPen(colour, face.em * kArtificialBoldPerEm, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        return;
    }
    QGlyphRun glyphRun;
    glyphRun.setRawFont(face.raw);
    glyphRun.setGlyphIndexes(glyphs);
    glyphRun.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), glyphRun);
}

} // namespace tabulo::emf
