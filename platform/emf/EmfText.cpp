#include "platform/emf/EmfText.h"

#include "platform/emf/FontMatch.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QMutex>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tabulo::emf {

namespace {

// Text larger than this many target pixels is a malformed record, not a heading: glyph
// caches at such sizes would take gigabytes.
constexpr double kMaxEmPixels = 4000;

// The office's slant for an upright face standing in for an italic one (a third of a pixel
// per pixel above the baseline) and its thickening of a regular face standing in for a bold
// one (the outline grows by a 24th of the em), as it draws them on screen.
constexpr double kArtificialItalicSkew = 1.0 / 3.0;
constexpr double kArtificialBoldPerEm = 1.0 / 24.0;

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

bool isMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing || c == 0x200C || c == 0x200D;
}

char32_t codePointAt(const QString& text, int i, int* units)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
    }
    *units = 1;
    return text.at(i).unicode();
}

// The face fontconfig takes where Qt took another of the same name and style: with two
// versions of a family installed side by side (Liberation 1 and 2 both come along with the
// office), fontconfig, and so the office, takes the newer, Qt whichever it met first. A
// face inside a collection keeps Qt's choice (a raw font loads a file's first face only).
QRawFont asFontconfigTakesIt(const QRawFont& qtRaw, const InstalledFace& face)
{
    if (!qtRaw.isValid() || face.file.isEmpty() || face.index != 0
        || face.file.endsWith(QLatin1String(".ttc"), Qt::CaseInsensitive)
        || face.file.endsWith(QLatin1String(".otc"), Qt::CaseInsensitive))
        return qtRaw;
    // Whether Qt's face is fontconfig's is decided once per pair; the bytes of a file are
    // kept only where it is drawn from. A face drawn from its file is kept per size, so that
    // its glyph cache outlives one picture, and per thread: font engines, like Qt's own, are
    // not shared between threads.
    static QMutex mutex;
    static QHash<QByteArray, bool> sameFace;
    static QHash<QString, QByteArray> files; // of faces drawn from their file
    thread_local QHash<QString, QRawFont> sized;
    constexpr int kMaxSized = 64;
    const QByteArray head = qtRaw.fontTable("head");
    const QByteArray pair = face.file.toUtf8() + '\0' + head;
    const QString key = face.file + QLatin1Char('|') + QString::number(qRound64(qtRaw.pixelSize() * 64));
    if (auto it = sized.constFind(key); it != sized.constEnd())
        return *it;
    QByteArray data;
    {
        QMutexLocker lock(&mutex);
        auto same = sameFace.constFind(pair);
        if (same != sameFace.constEnd() && *same)
            return qtRaw;
        data = files.value(face.file);
    }
    if (data.isEmpty()) {
        QFile f(face.file);
        if (f.open(QIODevice::ReadOnly))
            data = f.readAll();
    }
    const QRawFont fromFile(data, qtRaw.pixelSize());
    const bool isSame = !fromFile.isValid() || fromFile.fontTable("head") == head;
    {
        QMutexLocker lock(&mutex);
        sameFace.insert(pair, isSame);
        if (!isSame)
            files.insert(face.file, data);
    }
    if (isSame)
        return qtRaw;
    if (sized.size() >= kMaxSized)
        sized.clear();
    sized.insert(key, fromFile);
    return fromFile;
}

// A font's weight on the OpenType scale; a metafile's 0 means the face's default, regular.
int weightOf(const Font& f)
{
    return f.weight > 0 ? std::clamp(f.weight, 1, 1000) : 400;
}

// Whether a run reads right to left throughout: letters of right-to-left scripts, marks,
// spaces and punctuation, with no left-to-right letter and no digit (whose order and
// spacing follow other rules).
bool wordsOnlyRightToLeft(const QVector<CodePoint>& cps)
{
    bool some = false;
    for (const CodePoint& cp : cps) {
        switch (QChar::direction(cp.value)) {
        case QChar::DirR:
        case QChar::DirAL:
            some = true;
            break;
        case QChar::DirL:
        case QChar::DirEN:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirLRI:
            return false;
        default:
            break;
        }
    }
    return some;
}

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
void TextRenderer::drawCharacters(QPainter& painter, const QTransform& glyphTransform, const Resolved& res,
                                  QPointF at, const QString& piece)
{
    const double scale = res.em / std::max(1, res.font.pixelSize());
    QTransform t = slanted(glyphTransform, res.skew, at.y());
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

    const int weight = weightOf(f);
    // A face with no italic of its own is slanted by the office, at its own angle: the font
    // system's slant is a different one.
    const InstalledFace first = firstFaceFor(f.face, weight, f.italic);
    const bool slant = f.italic && first.isValid() && !first.italic;
    QFont font(installedFamilyFor(f.face));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(f.italic && !slant);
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
    // at its final size: a face read from its file is kept per size, not resized
    bool rawOnly = false;
    if (first.isValid() && first.italic == font.italic() && std::abs(first.weight - weight) < 100) {
        const QRawFont taken = asFontconfigTakesIt(raw, first);
        rawOnly = !(taken == raw);
        raw = taken;
    }
    Resolved r{font, raw, em, TextShaper(raw, first.file, first.index),
               slant ? kArtificialItalicSkew : 0.0, false, rawOnly};
    return *cache_.insert(key, r);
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
        painter.strokePath(outline, QPen(colour, face.em * kArtificialBoldPerEm, Qt::SolidLine,
                                         Qt::RoundCap, Qt::RoundJoin));
        return;
    }
    QGlyphRun glyphRun;
    glyphRun.setRawFont(face.raw);
    glyphRun.setGlyphIndexes(glyphs);
    glyphRun.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), glyphRun);
}

// A face that stands in for letters the run's face lacks, at the run's em; null when Qt
// cannot load it.
const TextRenderer::Resolved* TextRenderer::fallbackFace(const Font& f, const Resolved& own,
                                                         const QVector<char32_t>& letters)
{
    const int weight = weightOf(f);
    const InstalledFace face = fallbackFaceFor(f.face, weight, f.italic, letters);
    if (!face.isValid())
        return nullptr;
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(face.family)
                            .arg(face.weight)
                            .arg(face.stretch)
                            .arg(int(face.italic) | int(f.italic) << 1 | int(weight > 500) << 2)
                            .arg(qRound64(own.em * 64));
    auto it = fallbacks_.find(key);
    if (it == fallbacks_.end()) {
        bool embolden = weight > 500 && face.weight <= 500;
        const auto rawFor = [&](int asked) {
            QFont font(face.family);
            font.setWeight(QFont::Weight(std::clamp(asked, 1, 1000)));
            font.setItalic(face.italic);
            font.setStretch(face.stretch);
            font.setPixelSize(std::max(1, qRound(own.em)));
            return std::make_pair(font, QRawFont::fromFont(font));
        };
        const auto holdsOne = [&letters](const QRawFont& raw) {
            return raw.isValid()
                && std::any_of(letters.begin(), letters.end(),
                               [&raw](char32_t c) { return raw.supportsCharacter(c); });
        };
        // A family with no bold at all is thickened by the font system just as the office
        // thickens it (the outline grown by the same rule); only a family whose bold lacks
        // the letters needs ours.
        auto [font, raw] = rawFor(embolden ? weight : face.weight);
        bool thickenedByQt = false;
        if (embolden && holdsOne(raw)) {
            embolden = false;
            thickenedByQt = true;
        } else if (embolden) {
            std::tie(font, raw) = rawFor(face.weight);
        }
        Resolved r;
        if (raw.isValid()) {
            raw.setPixelSize(own.em);
            if (!thickenedByQt)
                raw = asFontconfigTakesIt(raw, face);
            r = Resolved{font, raw, own.em, TextShaper(raw, face.file, face.index),
                         f.italic && !face.italic ? kArtificialItalicSkew : 0.0, embolden};
        }
        it = fallbacks_.insert(key, r);
    }
    return it->shaper.isValid() ? &*it : nullptr;
}

// The faces the office draws a run's letters with where its own face lacks them: one face
// asked for all of them, then another for those that one lacks, and so on.
QHash<char32_t, const TextRenderer::Resolved*> TextRenderer::fallbacksFor(const Font& f,
                                                                          const Resolved& own,
                                                                          const QString& text)
{
    constexpr int kMaxLevels = 8;
    QHash<char32_t, const Resolved*> faces;
    QVector<char32_t> missing;
    for (int i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = codePointAt(text, i, &units);
        if (!QChar::isSpace(c) && !isControl(c) && !own.raw.supportsCharacter(c) && !missing.contains(c))
            missing.push_back(c);
        i += units;
    }
    for (int level = 0; level < kMaxLevels && !missing.isEmpty(); ++level) {
        const Resolved* face = fallbackFace(f, own, missing);
        if (!face)
            break;
        QVector<char32_t> rest;
        for (char32_t c : missing) {
            if (face->raw.supportsCharacter(c))
                faces.insert(c, face);
            else
                rest.push_back(c);
        }
        if (rest.size() == missing.size())
            break;
        missing = rest;
    }
    return faces;
}

// The run cut where its letters change face: each letter in the run's own face when that
// holds it, else in the office's fallback for it. Spaces, marks and joiners stay with the
// letter before them where its face holds them, so that a word keeps one face and its
// shaping (measured: closer to the office's rendering than spaces in the run's own face).
QVector<TextRenderer::FaceSpan> TextRenderer::spansOf(const Font& f, const Resolved& own,
                                                      const QString& text)
{
    const QHash<char32_t, const Resolved*> fallbacks = fallbacksFor(f, own, text);
    QVector<FaceSpan> spans;
    for (int i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = codePointAt(text, i, &units);
        const bool follows = QChar::isSpace(c) || isControl(c) || isMark(c);
        const Resolved* face = &own;
        if (follows && !spans.isEmpty() && spans.last().face->raw.supportsCharacter(c))
            face = spans.last().face;
        else
            face = fallbacks.value(c, &own);
        if (!spans.isEmpty() && spans.last().face == face)
            spans.last().to = i + units;
        else
            spans.push_back(FaceSpan{i, i + units, face});
        i += units;
    }
    return spans;
}

// Lists the visible letters that a shaped piece of text (starting at offset) drew as the
// missing glyph.
void TextRenderer::noteMissing(const QString& text, const QVector<ShapedGlyph>& shaped, int offset,
                               const Font& font)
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
bool TextRenderer::drawByClusters(QPainter& painter, const QTransform& glyphTransform,
                                  const Resolved& res, const TextRun& run, QPointF start,
                                  QPointF unitScale, double stretch, bool keepText)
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
            const QPointF at(std::round(unitStart[cluster].x()) / stretch,
                             std::round(unitStart[cluster].y()));
            if (keepText) {
                const auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
                const QString piece =
                    text.mid(cluster, (next == starts.end() ? span.to : *next) - cluster);
                bool drawn = false;
                for (QChar c : piece)
                    drawn = drawn || !isControl(c.unicode());
                // Not snapped to pixels: a reader finds words by the gaps between letters, and
                // rounding each letter's place opened gaps inside words.
                if (drawn)
                    drawCharacters(painter, glyphTransform, face,
                                   QPointF(unitStart[cluster].x() / stretch, unitStart[cluster].y()),
                                   piece);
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
                                     const QVector<FaceSpan>& spans, const QString& text, bool rtl,
                                     double xShift, double yShift, double fitWidth, bool keepText,
                                     const Font& font)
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
            // room for a glyph per code unit: Qt refuses a surrogate pair room for one
            int count = 2;
            quint32 g[2] = {0, 0};
            if (res.raw.glyphIndexesForChars(chars, n, g, &count) && count >= 1)
                glyphs[k] = g[0];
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
                                    QPointF(sx, sy), stretch, keepText);
    }

    if (shaped && !byClusters && px >= 0.3 && rtl && haveDx && useRaw && !keepText
        && wordsOnlyRightToLeft(cps)) {
        // The office spreads a right-to-left run's words to the metafile's advances: each
        // word is shaped whole (its letters keep their joins) and ends where the advances
        // before it put its start, the run reading from its right end.
        painter.setPen(run.color);
        double before = 0;
        for (int k = 0; k < cps.size();) {
            if (QChar::isSpace(cps[k].value)) {
                before += advance[k++];
                continue;
            }
            int end = k;
            double width = 0;
            while (end < cps.size() && !QChar::isSpace(cps[end].value))
                width += advance[end++];
            const QString word = textOf(cps, k, end);
            const double right = xShift + total - before;
            drawShapedSpans(painter, t, spansOf(run.font, res, word), word, true, right - width,
                            yShift, width, false, run.font);
            before += width;
            k = end;
        }
        painter.restore();
        return total / sx;
    }

    if (shaped && !byClusters && px >= 0.3) {
        const QString s = textOf(cps, 0, cps.size());
        const QVector<FaceSpan> spans = useRaw ? spansOf(run.font, res, s) : QVector<FaceSpan>{};
        if (!spans.isEmpty()
            && (spans.size() > 1 || spans.first().face != &res || res.skew != 0 || res.rawOnly)) {
            // some letters are not in the run's face, or the face is slanted by hand or is
            // not the one Qt would draw: each span in the face that holds it
            painter.setPen(run.color);
            drawShapedSpans(painter, t, spans, s, rtl, xShift, yShift, total, keepText, run.font);
            painter.restore();
            return total / sx;
        }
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
            // the run's fallback faces, found once the first letter needs one
            std::optional<QHash<char32_t, const Resolved*>> fallbacks;
            const auto fallbackOf = [&](char32_t c) {
                if (!fallbacks)
                    fallbacks = fallbacksFor(run.font, res, textOf(cps, 0, cps.size()));
                return fallbacks->value(c, nullptr);
            };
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
                } else if (const Resolved* face = fallback[k] && useRaw
                               ? fallbackOf(cps[k].value) : nullptr) {
                    const QString letter = textOf(cps, k, k + 1);
                    quint32 g[2] = {0, 0};
                    int count = 2;
                    face->raw.glyphIndexesForChars(letter.constData(), int(letter.size()), g, &count);
                    drawGlyphs(painter, glyphT, *face, {g[0]}, {at});
                } else if (fallback[k]) {
                    if (missing_ && useRaw)
                        missing_->push_back(MissingLetter{cps[k].value, run.font.face});
                    painter.setTransform(glyphT);
                    painter.setFont(res.font);
                    painter.drawText(at, textOf(cps, k, k + 1));
                }
                x += advance[k];
                y -= rise[k];
            }
        }
        drawGlyphs(painter, glyphT, res, runGlyphs, runPositions);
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
