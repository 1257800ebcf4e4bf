#include "platform/emf/EmfText.h"

#include "platform/emf/EmfTextRun.h"

#include "formats/EmfRecordTypes.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tabulo::emf {

using namespace text;

namespace {

// Text larger than this many target pixels is a malformed record, not a heading: glyph
// caches at such sizes would take gigabytes.
constexpr double kMaxEmPixels = 4000;

// Vector devices (SVG, PDF) keep text as text, so that a reader can search and copy it:
// glyph runs would reach them as outlines.
bool keepsTextAsText(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    return engine && (engine->type() == QPaintEngine::SVG || engine->type() == QPaintEngine::Pdf);
}

// The record's rectangle filled with the background, where it asks for one.
void fillOpaqueRect(QPainter& painter, const QTransform& m, const TextRun& run)
{
    if (!run.opaqueRect.isValid() || run.opaqueRect.normalized().isEmpty())
        return;
    QPainterPath box;
    box.addPolygon(m.map(QPolygonF(run.opaqueRect.normalized())));
    painter.setTransform(QTransform());
    painter.fillPath(box, run.background);
}

// The record's clipping rectangle, where it gives one, added to the painter's clip.
void clipToRunRect(QPainter& painter, const QTransform& m, const TextRun& run)
{
    if (!run.clipRect.isValid() || run.clipRect.normalized().isEmpty())
        return;
    QPainterPath box;
    box.addPolygon(m.map(QPolygonF(run.clipRect.normalized())));
    painter.setTransform(QTransform());
    painter.setClipPath(box, Qt::IntersectClip);
}

// Each letter's glyph in the run's face (when the face loads) and whether a fallback face
// must draw it: a visible letter the face lacks.
void findGlyphs(const TextRun& run, const QRawFont& raw, Letters& letters)
{
    const QVector<CodePoint>& cps = letters.cps;
    letters.glyphs = QVector<quint32>(cps.size(), 0);
    letters.fallback = QVector<bool>(cps.size(), false);
    for (int k = 0; k < cps.size(); ++k) {
        if (run.glyphIndices) {
            letters.glyphs[k] = cps[k].value;
            continue;
        }
        const char32_t c = cps[k].value;
        if (isControl(c)) {
            letters.glyphs[k] = 0; // control characters draw nothing
            continue;
        }
        if (raw.isValid()) {
            QChar chars[2];
            int n = 0;
            if (QChar::requiresSurrogates(c)) {
                chars[0] = QChar(QChar::highSurrogate(c));
                chars[1] = QChar(QChar::lowSurrogate(c));
                n = 2;
            } else {
                chars[0] = QChar(char16_t(c));
                n = 1;
            }
            // room for a glyph per code unit: Qt refuses a surrogate pair room for one
            int count = 2;
            quint32 g[2] = {0, 0};
            if (raw.glyphIndexesForChars(chars, n, g, &count) && count >= 1)
                letters.glyphs[k] = g[0];
        }
        if (letters.glyphs[k] == 0)
            letters.fallback[k] = !QChar::isSpace(c);
    }
}

// Each letter's advance along the baseline and rise, in target pixels (unitScale: target
// pixels per logical unit on each axis): the record's where it gives them, else the face's.
void measureAdvances(const TextRun& run, const QRawFont& raw, const QFontMetricsF& metrics, QPointF unitScale,
                     Letters& letters)
{
    const QVector<CodePoint>& cps = letters.cps;
    letters.advance = QVector<double>(cps.size(), 0);
    letters.rise = QVector<double>(cps.size(), 0);
    const bool haveDx = run.dx.size() == run.units.size();
    const bool haveDy = run.dy.size() == run.units.size();
    for (int k = 0; k < cps.size(); ++k) {
        if (haveDx) {
            double d = 0, e = 0;
            for (int u = 0; u < cps[k].unitCount; ++u) {
                d += run.dx[cps[k].firstUnit + u];
                if (haveDy)
                    e += run.dy[cps[k].firstUnit + u];
            }
            letters.advance[k] = d * unitScale.x();
            letters.rise[k] = e * unitScale.y();
        } else if (letters.glyphs[k] != 0 && raw.isValid()) {
            const QVector<QPointF> a = raw.advancesForGlyphIndexes(QVector<quint32>{letters.glyphs[k]});
            letters.advance[k] = a.isEmpty() ? 0 : a[0].x();
        } else {
            letters.advance[k] = metrics.horizontalAdvance(textOf(cps, k, k + 1));
        }
    }
    letters.total = 0;
    for (double a : letters.advance)
        letters.total += a;
}

// Where the run starts from its reference point, along and across the baseline, by the
// record's alignment: centred or right-aligned text ends its width before; text aligned by
// its top or bottom moves its baseline by the face's ascent or descent.
QPointF alignmentShift(uint32_t align, double total, double ascent, double descent)
{
    double xShift = 0, yShift = 0;
    if ((align & emf::TA_HORIZONTAL_MASK) == emf::TA_CENTER)
        xShift = -total / 2;
    else if ((align & emf::TA_HORIZONTAL_MASK) == emf::TA_RIGHT)
        xShift = -total;
    if ((align & emf::TA_VERTICAL_MASK) == emf::TA_BOTTOM)
        yShift = -descent;
    else if ((align & emf::TA_VERTICAL_MASK) == emf::TA_TOP)
        yShift = ascent;
    return QPointF(xShift, yShift);
}

// Target pixels along the run's baseline from its reference point. Escapement turns the
// baseline counterclockwise, in tenths of a degree.
QTransform baselineTransform(const QTransform& m, QPointF ux, const TextRun& run)
{
    const double angle = qRadiansToDegrees(std::atan2(ux.y(), ux.x())) - run.font.escapement / 10.0;
    // Text starts on a whole pixel, as the server's renderer starts it (measured: this is
    // what makes glyphs rasterise the same way).
    QPointF at = m.map(run.reference);
    at = QPointF(std::round(at.x()), std::round(at.y()));
    QTransform t;
    t.translate(at.x(), at.y());
    t.rotate(angle);
    return t;
}

// How much wider than the face's own the record's average letter width draws the letters.
double widthStretch(const Font& font, const QRawFont& raw, double sx)
{
    double stretch = 1;
    if (font.width != 0 && raw.isValid()) {
        const double natural = raw.averageCharWidth();
        if (natural > 0)
            stretch = std::clamp(std::abs(double(font.width)) * sx / natural, 0.05, 20.0);
    }
    return stretch;
}

} // namespace

// The run's em in target pixels: whole pixel sizes, as the server's renderer asks its fonts
// for (measured on the corpus). None for a size no heading has.
std::optional<double> TextRenderer::emPixels(const Font& font, double sy, const QTransform& deviceToTarget) const
{
    double px;
    const double targetScale = std::sqrt(std::abs(deviceToTarget.determinant()));
    if (font.height < 0)
        px = -double(font.height) * sy;
    else if (font.height > 0)
        px = double(font.height) * sy;
    else
        px = 16.0 * targetScale * referenceDpi_ / 96.0;
    if (!std::isfinite(px) || px > kMaxEmPixels)
        return std::nullopt;
    return std::max(1.0, std::round(px));
}

// A run placed letter by letter at its advances. Letters the run's face lacks are drawn in
// the office's fallback face for them, found once the first letter needs one; where no face
// holds them, as Qt draws them.
void TextRenderer::drawLetters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res,
                               const TextRun& run, const Letters& letters, QPointF shift, double stretch, bool keepText)
{
    const bool useRaw = res.raw.isValid();
    const QVector<CodePoint>& cps = letters.cps;
    QVector<quint32> runGlyphs;
    QVector<QPointF> runPositions;
    std::optional<QHash<char32_t, const Resolved*>> fallbacks;
    const auto fallbackOf = [&](char32_t c) {
        if (!fallbacks)
            fallbacks = fallbacksFor(run.font, res, textOf(cps, 0, cps.size()));
        return fallbacks->value(c, nullptr);
    };
    double x = shift.x(), y = shift.y();
    for (int k = 0; k < cps.size(); ++k) {
        const QPointF at(std::round(x) / stretch, std::round(y));
        if (keepText && !run.glyphIndices) {
            if (!isControl(cps[k].value))
                drawCharacters(painter, glyphTransform, res, QPointF(x / stretch, y), textOf(cps, k, k + 1));
        } else if (letters.glyphs[k] != 0 && useRaw) {
            runGlyphs.push_back(letters.glyphs[k]);
            // Each glyph starts on a whole pixel, as the server's renderer places
            // them; glyphs at fractional offsets rasterise differently.
            runPositions.push_back(at);
        } else if (const Resolved* face = letters.fallback[k] && useRaw ? fallbackOf(cps[k].value) : nullptr) {
            const QString letter = textOf(cps, k, k + 1);
            quint32 g[2] = {0, 0};
            int count = 2;
            face->raw.glyphIndexesForChars(letter.constData(), int(letter.size()), g, &count);
            drawGlyphs(painter, glyphTransform, *face, {g[0]}, {at});
        } else if (letters.fallback[k]) {
            if (missing_ && useRaw)
                missing_->push_back(MissingLetter{cps[k].value, run.font.face});
            painter.setTransform(glyphTransform);
            painter.setFont(res.font);
            painter.drawText(at, textOf(cps, k, k + 1));
        }
        x += letters.advance[k];
        y -= letters.rise[k];
    }
    drawGlyphs(painter, glyphTransform, res, runGlyphs, runPositions);
}

// Underline and strike-out, through the painter's transform: lines of whole pixels on whole
// rows, as the server's renderer draws them (a line between two rows comes out as a grey
// smear twice as tall).
void TextRenderer::drawLines(QPainter& painter, const Resolved& res, const TextRun& run, double px, QPointF shift,
                             double total)
{
    if (!run.font.underline && !run.font.strikeOut)
        return;
    const bool useRaw = res.raw.isValid();
    const QFontMetricsF metrics(res.font);
    const double xShift = shift.x(), yShift = shift.y();
    const double thickness = std::max(1.0, std::round(useRaw ? res.raw.lineThickness() : px / 14));
    if (run.font.underline) {
        const double descent = useRaw ? res.raw.descent() : metrics.descent();
        const double pos = useRaw ? res.raw.underlinePosition() : descent / 2;
        // the first whole row below the font's position (measured on the corpus)
        painter.fillRect(QRectF(xShift, std::floor(yShift + pos) + 1, total, thickness), run.color);
    }
    if (run.font.strikeOut) {
        const double pos = metrics.strikeOutPos() * (res.em / std::max(1, res.font.pixelSize()));
        painter.fillRect(QRectF(xShift, std::round(yShift - pos - thickness / 2), total, thickness), run.color);
    }
}

double TextRenderer::draw(QPainter& painter, const QTransform& deviceToTarget, const TextRun& run)
{
    const QTransform m = run.toDevice * deviceToTarget;
    const QPointF origin = m.map(QPointF(0, 0));
    const QPointF ux = m.map(QPointF(1, 0)) - origin;
    const QPointF uy = m.map(QPointF(0, 1)) - origin;
    const double sx = std::hypot(ux.x(), ux.y());
    const double sy = std::hypot(uy.x(), uy.y());
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return 0;

    fillOpaqueRect(painter, m, run);
    if (run.units.isEmpty())
        return 0;
    const std::optional<double> px = emPixels(run.font, sy, deviceToTarget);
    if (!px)
        return 0;
    const Resolved& res = resolve(run.font, *px);
    const bool useRaw = res.raw.isValid();

    Letters letters;
    letters.cps = codePointsOf(run);
    findGlyphs(run, res.raw, letters);
    const QFontMetricsF fallbackMetrics(res.font);
    measureAdvances(run, res.raw, fallbackMetrics, QPointF(sx, sy), letters);
    const double ascent = useRaw ? res.raw.ascent() : fallbackMetrics.ascent();
    const double descent = useRaw ? res.raw.descent() : fallbackMetrics.descent();
    const QPointF shift = alignmentShift(run.align, letters.total, ascent, descent);
    const QTransform t = baselineTransform(m, ux, run);
    const double stretch = widthStretch(run.font, res.raw, sx);

    painter.save();
    clipToRunRect(painter, m, run);
    painter.setTransform(t);
    if (run.opaqueBackground && !run.opaqueRect.isValid())
        painter.fillRect(QRectF(shift.x(), shift.y() - ascent, letters.total, ascent + descent), run.background);
    painter.setPen(run.color);

    const bool rtl = readsRightToLeft(run, letters.cps);
    QTransform glyphT = t;
    glyphT.scale(stretch, 1);
    // Right-to-left runs stay shaped whole and fitted to their end: placed cluster by
    // cluster from the office's advances they measured no closer to its rendering (the
    // office stretches Arabic to its advances with kashidas, which neither way draws).
    // Scripts whose letters join or run right to left cannot be placed letter by letter
    // without losing their shapes: without a cluster placement, such a run is shaped whole
    // and fitted to its end.
    const bool shaped = needsShaping(run, letters.cps);
    const bool keepText = keepsTextAsText(painter);
    const bool haveDx = run.dx.size() == run.units.size();
    const bool byClusters = haveDx && !rtl && !run.glyphIndices && res.shaper.isValid()
        && drawByClusters(painter, glyphT, res, run, shift, QPointF(sx, sy), stretch, keepText);

    if (shaped && !byClusters) {
        if (rtl && haveDx && useRaw && !keepText && wordsOnlyRightToLeft(letters.cps))
            drawRightToLeftWords(painter, t, res, run.font, letters, shift);
        else
            drawShapedRun(painter, t, res, run.font, letters, shift, rtl, keepText);
    } else {
        if (!byClusters)
            drawLetters(painter, glyphT, res, run, letters, shift, stretch, keepText);
        painter.setTransform(t);
        drawLines(painter, res, run, *px, shift, letters.total);
    }
    painter.restore();
    return letters.total / sx;
}

} // namespace tabulo::emf
