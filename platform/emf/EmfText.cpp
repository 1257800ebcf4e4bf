#include "platform/emf/EmfText.h"

#include "platform/emf/FontMatch.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace tabulo::emf {

namespace {

// Text larger than this many target pixels is a malformed record, not a heading: glyph
// caches at such sizes would take gigabytes.
constexpr double kMaxEmPixels = 4000;

struct CodePoint {
    char32_t value = 0;
    int firstUnit = 0;
    int unitCount = 1;
};

QString textOf(const QVector<CodePoint>& cps, int from, int to)
{
    QString s;
    for (int k = from; k < to; ++k) {
        if (QChar::requiresSurrogates(cps[k].value)) {
            s.append(QChar(QChar::highSurrogate(cps[k].value)));
            s.append(QChar(QChar::lowSurrogate(cps[k].value)));
        } else {
            s.append(QChar(char16_t(cps[k].value)));
        }
    }
    return s;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Vector devices (SVG, PDF) keep text as text, so that a reader can search and copy it:
// glyph runs would reach them as outlines.
bool keepsTextAsText(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    return engine && (engine->type() == QPaintEngine::SVG || engine->type() == QPaintEngine::Pdf);
}

} // namespace

// The characters of one cluster at their place, in the run's face at its em: the device
// writes them as text (the font's integer pixel size scaled to the em, as the whole-run
// path does).
void TextRenderer::drawCharacters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res,
                                  QPointF at, const QString& piece)
{
    const double scale = res.em / std::max(1, res.font.pixelSize());
    QTransform t = glyphTransform;
    t.scale(scale, scale);
    painter.setTransform(t);
    painter.setFont(res.font);
    painter.drawText(at / scale, piece);
}

const TextRenderer::Resolved& TextRenderer::resolve(const Font& f, double px)
{
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(f.face)
                            .arg(f.weight)
                            .arg(int(f.italic))
                            .arg(f.height < 0 ? 'e' : 'c')
                            .arg(qRound64(px * 64));
    auto it = cache_.find(key);
    if (it != cache_.end())
        return *it;

    QFont font(installedFamilyFor(f.face));
    font.setWeight(QFont::Weight(f.weight > 0 ? std::clamp(f.weight, 1, 1000) : 400));
    font.setItalic(f.italic);
    font.setPixelSize(std::max(1, qRound(px)));
    QRawFont raw = QRawFont::fromFont(font);
    double em = px;
    if (f.height > 0 && raw.isValid()) {
        // A positive height is the cell (ascent plus descent), not the em.
        raw.setPixelSize(px);
        const double cell = raw.ascent() + raw.descent();
        if (cell > 0)
            em = px * px / cell;
    }
    if (raw.isValid())
        raw.setPixelSize(em);
    font.setPixelSize(std::max(1, qRound(em)));
    Resolved r{font, raw, em, TextShaper(raw)};
    return *cache_.insert(key, r);
}

namespace {

bool hasMissingGlyph(const QVector<ShapedGlyph>& shaped, const QString& text)
{
    for (const ShapedGlyph& g : shaped) {
        if (g.glyph != 0)
            continue;
        const QChar c = text.at(std::clamp(g.cluster, 0, int(text.size()) - 1));
        if (!c.isSpace() && !isControl(c.unicode()))
            return true;
    }
    return false;
}

} // namespace

// The face the font system falls back to for text the run's own face lacks (Arabic named
// in a Latin face, say), at the run's em; invalid when the text needs more than one face.
const TextShaper& TextRenderer::fallbackShaper(const Resolved& res, const QString& text)
{
    static const TextShaper none;
    QTextLayout layout(text, res.font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty())
        return none;
    // Faces are told apart by their naming tables: the raw font of a box engine (a face
    // too large to rasterise, say) has no family, and asking it for one crashes.
    QRawFont raw = runs.first().rawFont();
    for (const QGlyphRun& r : runs) {
        if (!r.rawFont().isValid() || !(r.rawFont() == raw))
            return none;
    }
    const QByteArray naming = raw.fontTable("name");
    if (naming.isEmpty())
        return none;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(qHash(naming))
                            .arg(int(raw.style()))
                            .arg(raw.weight())
                            .arg(qRound64(res.em * 64));
    auto it = fallbackShapers_.find(key);
    if (it == fallbackShapers_.end()) {
        raw.setPixelSize(res.em);
        it = fallbackShapers_.insert(key, TextShaper(raw));
    }
    return *it;
}

// The run is shaped whole, as the office shaped it, and each cluster stands where the
// producer's advances put its first code unit: a ligature's swallowed letters and a
// letter's marks have no advance of their own, and placed one by one they all landed on
// the letter after them ("profit" came out "prof t"). The advances of code units inside a
// cluster still move the clusters after it, as the office counts them. Returns false,
// drawing nothing, when the run's letters join or reorder (needsWholeRun) and no single
// face holds them all: one cluster at a time from a fallback face they would lose their
// joins.
bool TextRenderer::drawByClusters(QPainter& painter, const QTransform& glyphTransform,
                                  const Resolved& res, const TextRun& run, QPointF start,
                                  QPointF unitScale, double stretch, bool needsWholeRun,
                                  bool keepText)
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

    const TextShaper* shaper = &res.shaper;
    QVector<ShapedGlyph> shaped = shaper->shape(text);
    if (hasMissingGlyph(shaped, text)) {
        const TextShaper& fallback = fallbackShaper(res, text);
        QVector<ShapedGlyph> again;
        if (fallback.isValid())
            again = fallback.shape(text);
        if (!again.isEmpty() && !hasMissingGlyph(again, text)) {
            shaper = &fallback;
            shaped = again;
        } else if (needsWholeRun) {
            return false;
        }
    }

    // where each cluster's characters end: at the next cluster's start
    QVector<int> starts;
    if (keepText) {
        for (const ShapedGlyph& g : shaped)
            starts.push_back(std::clamp(g.cluster, 0, n));
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    QVector<quint32> glyphs;
    QVector<QPointF> positions;
    for (int g = 0; g < shaped.size();) {
        const int cluster = std::clamp(shaped[g].cluster, 0, n);
        int end = g + 1;
        bool missing = shaped[g].glyph == 0;
        while (end < shaped.size() && shaped[end].cluster == shaped[g].cluster) {
            missing = missing || shaped[end].glyph == 0;
            ++end;
        }
        const QPointF at(std::round(unitStart[cluster].x()) / stretch,
                         std::round(unitStart[cluster].y()));
        if (keepText) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
            const QString piece = text.mid(cluster, (next == starts.end() ? n : *next) - cluster);
            bool drawn = false;
            for (QChar c : piece)
                drawn = drawn || !isControl(c.unicode());
            // Not snapped to pixels: a reader finds words by the gaps between letters, and
            // rounding each letter's place opened gaps inside words.
            if (drawn)
                drawCharacters(painter, glyphTransform, res,
                               QPointF(unitStart[cluster].x() / stretch, unitStart[cluster].y()), piece);
        } else if (missing) {
            // the face lacks a letter of the cluster: the font system's fallback draws it
            int next = n;
            for (const ShapedGlyph& other : shaped)
                if (other.cluster > shaped[g].cluster)
                    next = std::min(next, other.cluster);
            const QString piece = text.mid(cluster, std::max(0, next - cluster));
            bool visible = false;
            for (QChar c : piece)
                visible = visible || !(c.isSpace() || isControl(c.unicode()));
            if (visible) {
                painter.setTransform(glyphTransform);
                painter.setFont(res.font);
                painter.drawText(at, piece);
            }
        } else {
            for (int k = g; k < end; ++k) {
                glyphs.push_back(shaped[k].glyph);
                positions.push_back(at + shaped[k].offset);
            }
        }
        g = end;
    }
    if (!glyphs.isEmpty()) {
        QGlyphRun glyphRun;
        glyphRun.setRawFont(shaper->rawFont());
        glyphRun.setGlyphIndexes(glyphs);
        glyphRun.setPositions(positions);
        painter.setTransform(glyphTransform);
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
    }
    return true;
}

double TextRenderer::draw(QPainter& painter, const QTransform& deviceToTarget,
                          const TextRun& run)
{
    const QTransform m = run.toDevice * deviceToTarget;
    const QPointF origin = m.map(QPointF(0, 0));
    const QPointF ux = m.map(QPointF(1, 0)) - origin;
    const QPointF uy = m.map(QPointF(0, 1)) - origin;
    const double sx = std::hypot(ux.x(), ux.y());
    const double sy = std::hypot(uy.x(), uy.y());
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return 0;

    if (run.opaqueRect.isValid() && !run.opaqueRect.normalized().isEmpty()) {
        QPainterPath box;
        box.addPolygon(m.map(QPolygonF(run.opaqueRect.normalized())));
        painter.setTransform(QTransform());
        painter.fillPath(box, run.background);
    }
    if (run.units.isEmpty())
        return 0;

    double px;
    const double targetScale = std::sqrt(std::abs(deviceToTarget.determinant()));
    if (run.font.height < 0)
        px = -double(run.font.height) * sy;
    else if (run.font.height > 0)
        px = double(run.font.height) * sy;
    else
        px = 16.0 * targetScale * referenceDpi_ / 96.0;
    if (!std::isfinite(px) || px > kMaxEmPixels)
        return 0;
    // Whole pixel sizes, as the server's renderer asks its fonts for (measured on the corpus).
    px = std::max(1.0, std::round(px));
    const Resolved& res = resolve(run.font, std::max(px, 0.1));
    const bool useRaw = res.raw.isValid();

    // Code points with the code units they cover (advances are given per code unit).
    QVector<CodePoint> cps;
    cps.reserve(run.units.size());
    for (int i = 0; i < run.units.size(); ++i) {
        CodePoint cp;
        cp.firstUnit = i;
        cp.value = run.units[i];
        if (!run.glyphIndices && !run.latin1 && QChar::isHighSurrogate(run.units[i])
            && i + 1 < run.units.size() && QChar::isLowSurrogate(run.units[i + 1])) {
            cp.value = QChar::surrogateToUcs4(run.units[i], run.units[i + 1]);
            cp.unitCount = 2;
            ++i;
        }
        cps.push_back(cp);
    }

    QVector<quint32> glyphs(cps.size(), 0);
    QVector<bool> fallback(cps.size(), false);
    for (int k = 0; k < cps.size(); ++k) {
        if (run.glyphIndices) {
            glyphs[k] = cps[k].value;
            continue;
        }
        const char32_t c = cps[k].value;
        if (isControl(c)) {
            glyphs[k] = 0; // control characters draw nothing
            continue;
        }
        if (useRaw) {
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
            int count = 1;
            quint32 g = 0;
            if (res.raw.glyphIndexesForChars(chars, n, &g, &count) && count >= 1)
                glyphs[k] = g;
        }
        if (glyphs[k] == 0)
            fallback[k] = !QChar::isSpace(c);
    }

    // Advances along the baseline, in target pixels.
    QVector<double> advance(cps.size(), 0), rise(cps.size(), 0);
    const bool haveDx = run.dx.size() == run.units.size();
    const bool haveDy = run.dy.size() == run.units.size();
    QFontMetricsF fallbackMetrics(res.font);
    for (int k = 0; k < cps.size(); ++k) {
        if (haveDx) {
            double d = 0, e = 0;
            for (int u = 0; u < cps[k].unitCount; ++u) {
                d += run.dx[cps[k].firstUnit + u];
                if (haveDy)
                    e += run.dy[cps[k].firstUnit + u];
            }
            advance[k] = d * sx;
            rise[k] = e * sy;
        } else if (glyphs[k] != 0 && useRaw) {
            const QVector<QPointF> a = res.raw.advancesForGlyphIndexes(QVector<quint32>{glyphs[k]});
            advance[k] = a.isEmpty() ? 0 : a[0].x();
        } else {
            advance[k] = fallbackMetrics.horizontalAdvance(textOf(cps, k, k + 1));
        }
    }
    double total = 0;
    for (double a : advance)
        total += a;

    const double ascent = useRaw ? res.raw.ascent() : fallbackMetrics.ascent();
    const double descent = useRaw ? res.raw.descent() : fallbackMetrics.descent();
    double xShift = 0, yShift = 0;
    if ((run.align & 6) == 6)
        xShift = -total / 2;
    else if ((run.align & 6) == 2)
        xShift = -total;
    if ((run.align & 24) == 8)
        yShift = -descent;
    else if ((run.align & 24) == 0)
        yShift = ascent;

    // Escapement turns the baseline counterclockwise, in tenths of a degree.
    const double angle = qRadiansToDegrees(std::atan2(ux.y(), ux.x())) - run.font.escapement / 10.0;
    // Text starts on a whole pixel, as the server's renderer starts it (measured: this is
    // what makes glyphs rasterise the same way).
    QPointF at = m.map(run.reference);
    at = QPointF(std::round(at.x()), std::round(at.y()));
    QTransform t;
    t.translate(at.x(), at.y());
    t.rotate(angle);
    double stretch = 1;
    if (run.font.width != 0 && useRaw) {
        const double natural = res.raw.averageCharWidth();
        if (natural > 0)
            stretch = std::clamp(std::abs(double(run.font.width)) * sx / natural, 0.05, 20.0);
    }

    const bool clip = run.clipRect.isValid() && !run.clipRect.normalized().isEmpty();
    painter.save();
    if (clip) {
        QPainterPath box;
        box.addPolygon(m.map(QPolygonF(run.clipRect.normalized())));
        painter.setTransform(QTransform());
        painter.setClipPath(box, Qt::IntersectClip);
    }
    painter.setTransform(t);
    if (run.opaqueBackground && !run.opaqueRect.isValid())
        painter.fillRect(QRectF(xShift, yShift - ascent, total, ascent + descent), run.background);

    // Without the right-to-left reading flag the first strong letter decides, as the
    // server lays out such a run: Hebrew or Arabic alone still ends at the run's end.
    bool rtl = (run.align & 0x100) != 0;
    for (int k = 0; k < cps.size() && !rtl && !run.glyphIndices; ++k) {
        const QChar::Direction dir = QChar::direction(cps[k].value);
        if (dir == QChar::DirL)
            break;
        rtl = dir == QChar::DirR || dir == QChar::DirAL;
    }
    QTransform glyphT = t;
    glyphT.scale(stretch, 1);
    // Right-to-left runs stay shaped whole and fitted to their end: placed cluster by
    // cluster from the office's advances they measured no closer to its rendering (the
    // office stretches Arabic to its advances with kashidas, which neither way draws).
    // Scripts whose letters join or run right to left cannot be placed letter by letter
    // without losing their shapes: without a cluster placement, such a run is shaped whole
    // and fitted to its end.
    bool shaped = false;
    if (!run.glyphIndices) {
        for (const CodePoint& cp : cps) {
            const QChar::Script script = QChar::script(cp.value);
            const QChar::Direction dir = QChar::direction(cp.value);
            if (dir == QChar::DirR || dir == QChar::DirAL || script == QChar::Script_Arabic
                || script == QChar::Script_Syriac || script == QChar::Script_Thaana
                || (script >= QChar::Script_Devanagari && script <= QChar::Script_Khmer)) {
                shaped = true;
                break;
            }
        }
    }
    const bool keepText = keepsTextAsText(painter);
    bool byClusters = false;
    if (haveDx && !rtl && !run.glyphIndices && res.shaper.isValid() && px >= 0.3) {
        painter.setPen(run.color);
        byClusters = drawByClusters(painter, glyphT, res, run, QPointF(xShift, yShift),
                                    QPointF(sx, sy), stretch, shaped, keepText);
    }

    if (shaped && !byClusters && px >= 0.3) {
        const QString s = textOf(cps, 0, cps.size());
        const double natural = fallbackMetrics.horizontalAdvance(s);
        painter.setPen(run.color);
        painter.setFont(res.font);
        painter.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        const double scale = res.em / std::max(1, res.font.pixelSize());
        QTransform st = t;
        st.scale(scale, scale);
        painter.setTransform(st);
        const double x = (rtl ? xShift + total - natural * scale : xShift) / scale;
        painter.drawText(QPointF(x, yShift / scale), s);
        painter.restore();
        return total / sx;
    }

    if (px >= 0.3) {
        painter.setPen(run.color);
        QVector<quint32> runGlyphs;
        QVector<QPointF> runPositions;
        if (!byClusters) {
            double x = xShift, y = yShift;
            for (int k = 0; k < cps.size(); ++k) {
                const QPointF at(std::round(x) / stretch, std::round(y));
                if (keepText && !run.glyphIndices) {
                    if (!isControl(cps[k].value))
                        drawCharacters(painter, glyphT, res, QPointF(x / stretch, y), textOf(cps, k, k + 1));
                } else if (glyphs[k] != 0 && useRaw) {
                    runGlyphs.push_back(glyphs[k]);
                    // Each glyph starts on a whole pixel, as the server's renderer places
                    // them; glyphs at fractional offsets rasterise differently.
                    runPositions.push_back(at);
                } else if (fallback[k]) {
                    painter.setTransform(glyphT);
                    painter.setFont(res.font);
                    painter.drawText(at, textOf(cps, k, k + 1));
                }
                x += advance[k];
                y -= rise[k];
            }
        }
        if (!runGlyphs.isEmpty()) {
            QGlyphRun glyphRun;
            glyphRun.setRawFont(res.raw);
            glyphRun.setGlyphIndexes(runGlyphs);
            glyphRun.setPositions(runPositions);
            painter.setTransform(glyphT);
            painter.drawGlyphRun(QPointF(0, 0), glyphRun);
        }
        painter.setTransform(t);
        if (run.font.underline || run.font.strikeOut) {
            // Lines of whole pixels on whole rows, as the server's renderer draws them: a
            // line between two rows comes out as a grey smear twice as tall.
            const double thickness =
                std::max(1.0, std::round(useRaw ? res.raw.lineThickness() : px / 14));
            if (run.font.underline) {
                const double pos = useRaw ? res.raw.underlinePosition() : descent / 2;
                // the first whole row below the font's position (measured on the corpus)
                painter.fillRect(QRectF(xShift, std::floor(yShift + pos) + 1, total, thickness),
                                 run.color);
            }
            if (run.font.strikeOut) {
                const double pos = fallbackMetrics.strikeOutPos() * (res.em / std::max(1, res.font.pixelSize()));
                painter.fillRect(QRectF(xShift, std::round(yShift - pos - thickness / 2), total,
                                        thickness),
                                 run.color);
            }
        }
    }
    painter.restore();
    return total / sx;
}

} // namespace tabulo::emf
