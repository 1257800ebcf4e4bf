#include "platform/emf/EmfText.h"

#include "platform/emf/EmfTextRun.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tabulo::emf {

using namespace text;

// Lists the visible letters that a shaped piece of text (starting at offset) drew as the
// missing glyph.
void TextRenderer::noteMissing(const QString& text, const QVector<ShapedGlyph>& shaped, int offset, const Font& font)
{
    if (!missing_)
        return;
    for (const ShapedGlyph& g : shaped) {
        if (g.glyph != 0)
            continue;
        const int at = std::clamp(offset + g.cluster, 0, int(text.size()) - 1);
        int units = 1;
        const char32_t c = codePointAt(text, at, &units);
        if (!QChar::isSpace(c) && !isControl(c))
            missing_->push_back(MissingLetter{c, font.face});
    }
}

// The run is shaped whole, as the office shaped it, and each cluster stands where the
// producer's advances put its first code unit: a ligature's swallowed letters and a
// letter's marks have no advance of their own, and placed one by one they all landed on
// the letter after them ("profit" came out "prof t"). The advances of code units inside a
// cluster still move the clusters after it, as the office counts them. Letters the run's
// face lacks are shaped in the office's fallback face for them, a span of them at a time,
// so that they keep their joins.
bool TextRenderer::drawByClusters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res,
                                  const TextRun& run, QPointF start, QPointF unitScale, double stretch, bool keepText)
{
    const int n = int(run.units.size());
    QString text(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        text[i] = QChar(char16_t(run.units[i]));
    // where each code unit starts along the baseline, target pixels, in reading order
    QVector<QPointF> unitStart(n + 1);
    QPointF pen = start;
    const bool haveDy = run.dy.size() == run.units.size();
    for (int i = 0; i < n; ++i) {
        unitStart[i] = pen;
        pen += QPointF(run.dx[i] * unitScale.x(), haveDy ? -run.dy[i] * unitScale.y() : 0);
    }
    unitStart[n] = pen;

    for (const FaceSpan& span : spansOf(run.font, res, text)) {
        const Resolved& face = *span.face;
        const QString part = text.mid(span.from, span.to - span.from);
        QVector<ShapedGlyph> shaped = face.shaper.shape(part);
        noteMissing(text, shaped, span.from, run.font);
        for (ShapedGlyph& g : shaped)
            g.cluster = std::clamp(span.from + g.cluster, span.from, span.to);

        // where each cluster's characters end: at the next cluster's start
        QVector<int> starts;
        if (keepText) {
            for (const ShapedGlyph& g : shaped)
                starts.push_back(g.cluster);
            std::sort(starts.begin(), starts.end());
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        }
        QVector<quint32> glyphs;
        QVector<QPointF> positions;
        for (int g = 0; g < shaped.size();) {
            const int cluster = shaped[g].cluster;
            int end = g + 1;
            while (end < shaped.size() && shaped[end].cluster == cluster)
                ++end;
            const QPointF at(std::round(unitStart[cluster].x()) / stretch, std::round(unitStart[cluster].y()));
            if (keepText) {
                const auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
                const QString piece = text.mid(cluster, (next == starts.end() ? span.to : *next) - cluster);
                bool drawn = false;
                for (QChar c : piece)
                    drawn = drawn || !isControl(c.unicode());
                // Not snapped to pixels: a reader finds words by the gaps between letters, and
                // rounding each letter's place opened gaps inside words.
                if (drawn)
                    drawCharacters(painter, glyphTransform, face,
                                   QPointF(unitStart[cluster].x() / stretch, unitStart[cluster].y()), piece);
            } else {
                for (int k = g; k < end; ++k) {
                    glyphs.push_back(shaped[k].glyph);
                    positions.push_back(at + shaped[k].offset);
                }
            }
            g = end;
        }
        drawGlyphs(painter, glyphTransform, face, glyphs, positions);
    }
    return true;
}

// A run shaped whole, span by span in the faces that hold its letters, and fitted to its end
// when it reads right to left. Returns the width drawn.
double TextRenderer::drawShapedSpans(QPainter& painter, const QTransform& glyphTransform,
                                     const QVector<FaceSpan>& spans, const QString& text, bool rtl, double xShift,
                                     double yShift, double fitWidth, bool keepText, const Font& font)
{
    struct Piece {
        const Resolved* face;
        int from;
        QString text;
        QVector<ShapedGlyph> glyphs;
        double width = 0;
    };
    QVector<Piece> pieces;
    double natural = 0;
    for (const FaceSpan& span : spans) {
        Piece p{span.face, span.from, text.mid(span.from, span.to - span.from), {}};
        bool pieceRtl = rtl;
        for (QChar c : p.text) {
            const QChar::Direction dir = c.direction();
            if (dir == QChar::DirL || dir == QChar::DirR || dir == QChar::DirAL) {
                pieceRtl = dir != QChar::DirL;
                break;
            }
        }
        p.glyphs = span.face->shaper.shape(p.text, pieceRtl);
        noteMissing(text, p.glyphs, span.from, font);
        for (const ShapedGlyph& g : p.glyphs)
            p.width += g.advance;
        natural += p.width;
        pieces.push_back(p);
    }
    if (rtl)
        std::reverse(pieces.begin(), pieces.end());
    double x = rtl ? xShift + fitWidth - natural : xShift;
    for (const Piece& p : pieces) {
        if (keepText) {
            drawCharacters(painter, glyphTransform, *p.face, QPointF(x, yShift), p.text);
            x += p.width;
            continue;
        }
        QVector<quint32> glyphs;
        QVector<QPointF> positions;
        double clusterStart = x;
        for (int g = 0; g < p.glyphs.size(); ++g) {
            if (g == 0 || p.glyphs[g].cluster != p.glyphs[g - 1].cluster)
                clusterStart = x;
            glyphs.push_back(p.glyphs[g].glyph);
            positions.push_back(QPointF(clusterStart, yShift) + p.glyphs[g].offset);
            x += p.glyphs[g].advance;
        }
        drawGlyphs(painter, glyphTransform, *p.face, glyphs, positions);
    }
    return natural;
}

// The office spreads a right-to-left run's words to the metafile's advances: each word is
// shaped whole (its letters keep their joins) and ends where the advances before it put its
// start, the run reading from its right end.
void TextRenderer::drawRightToLeftWords(QPainter& painter, const QTransform& baseline, const Resolved& res,
                                        const Font& font, const Letters& letters, QPointF shift)
{
    const QVector<CodePoint>& cps = letters.cps;
    double before = 0;
    for (int k = 0; k < cps.size();) {
        if (QChar::isSpace(cps[k].value)) {
            before += letters.advance[k++];
            continue;
        }
        int end = k;
        double width = 0;
        while (end < cps.size() && !QChar::isSpace(cps[end].value))
            width += letters.advance[end++];
        const QString word = textOf(cps, k, end);
        const double right = shift.x() + letters.total - before;
        drawShapedSpans(painter, baseline, spansOf(font, res, word), word, true, right - width, shift.y(), width, false,
                        font);
        before += width;
        k = end;
    }
}

// A run shaped whole and fitted to its end when it reads right to left: span by span where
// some of its letters are not in its face, or the face is slanted by hand or is not the one
// Qt would draw; else as Qt lays the run out in the face.
void TextRenderer::drawShapedRun(QPainter& painter, const QTransform& baseline, const Resolved& res, const Font& font,
                                 const Letters& letters, QPointF shift, bool rtl, bool keepText)
{
    const double xShift = shift.x(), yShift = shift.y(), total = letters.total;
    const QString s = textOf(letters.cps, 0, letters.cps.size());
    const QVector<FaceSpan> spans = res.raw.isValid() ? spansOf(font, res, s) : QVector<FaceSpan>{};
    if (!spans.isEmpty() && (spans.size() > 1 || spans.first().face != &res || res.skew != 0 || res.rawOnly)) {
        drawShapedSpans(painter, baseline, spans, s, rtl, xShift, yShift, total, keepText, font);
        return;
    }
    const double natural = QFontMetricsF(res.font).horizontalAdvance(s);
    painter.setFont(res.font);
    painter.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const double scale = res.em / std::max(1, res.font.pixelSize());
    QTransform st = baseline;
    st.scale(scale, scale);
    painter.setTransform(st);
    const double x = (rtl ? xShift + total - natural * scale : xShift) / scale;
    painter.drawText(QPointF(x, yShift / scale), s);
}

} // namespace tabulo::emf
