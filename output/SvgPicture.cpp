#include "output/SvgPicture.h"

#include "output/SaveFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QHash>
#include <QSet>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextItem>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <optional>

namespace tabulo {

namespace {

// Coordinates to a hundredth of a pixel: finer than any screen or print shows, and no
// longer than it needs to be.
void appendNumber(QByteArray& out, double v)
{
    if (!std::isfinite(v))
        v = 0;
    const double rounded = std::round(v * 100) / 100;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded == 0 ? 0.0 : rounded,
                                      std::chars_format::fixed, 2);
    const char* end = result.ptr;
    const char* dot = std::find(static_cast<const char*>(buffer), end, '.');
    if (dot != end) {
        while (end > dot && (end[-1] == '0'))
            --end;
        if (end[-1] == '.')
            --end;
    }
    out.append(buffer, int(end - buffer));
}

QByteArray number(double v)
{
    QByteArray out;
    appendNumber(out, v);
    return out;
}

// A transform's matrix: its scale and turn to six significant digits (a picture thousands of
// pixels wide must not drift), its offset to a hundredth of a pixel.
QByteArray matrixText(const QTransform& t)
{
    QByteArray out = "matrix(";
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22()})
        out += QByteArray::number(std::isfinite(v) ? v : 0.0, 'g', 6) + " ";
    appendNumber(out, t.dx());
    out += ' ';
    appendNumber(out, t.dy());
    return out + ")";
}

QByteArray colourText(const QColor& c)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.red(), c.green(), c.blue());
    return QByteArray(buffer, 7);
}

// Characters XML 1.0 cannot carry are left out; the rest escaped for text and attributes.
void appendEscaped(QByteArray& out, const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept.append(c);
            kept.append(text.at(++i));
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            continue;
        kept.append(c);
    }
    out.append(kept.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")).toUtf8());
}

QByteArray pathData(const QPainterPath& path)
{
    QByteArray d;
    QPointF start, last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d.append('M');
            appendNumber(d, p.x());
            d.append(' ');
            appendNumber(d, p.y());
            start = last = p;
            break;
        case QPainterPath::LineToElement: {
            const bool closes = p == start && i > 0
                && (i + 1 == path.elementCount() || path.elementAt(i + 1).type == QPainterPath::MoveToElement);
            if (closes && last != start) {
                d.append('Z');
            } else if (number(p.y()) == number(last.y())) {
                d.append('H');
                appendNumber(d, p.x());
            } else if (number(p.x()) == number(last.x())) {
                d.append('V');
                appendNumber(d, p.y());
            } else {
                d.append('L');
                appendNumber(d, p.x());
                d.append(' ');
                appendNumber(d, p.y());
            }
            last = p;
            break;
        }
        case QPainterPath::CurveToElement: {
            if (i + 2 >= path.elementCount())
                return d;
            const QPainterPath::Element c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
            d.append('C');
            for (const QPointF& q : {p, QPointF(c2.x, c2.y), QPointF(to.x, to.y)}) {
                appendNumber(d, q.x());
                d.append(' ');
                appendNumber(d, q.y());
                d.append(' ');
            }
            d.chop(1);
            last = QPointF(to.x, to.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement: break;
        }
    }
    return d;
}

// An axis-aligned rectangle the path is (moveTo and four lines back to the start), if it is one.
std::optional<QRectF> asRectangle(const QPainterPath& path)
{
    const int n = path.elementCount();
    if (n != 5 && n != 4)
        return std::nullopt;
    QPointF p[5];
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if ((i == 0) != (e.type == QPainterPath::MoveToElement) || (i > 0 && e.type != QPainterPath::LineToElement))
            return std::nullopt;
        p[i] = QPointF(e.x, e.y);
    }
    if (n == 5 && p[4] != p[0])
        return std::nullopt;
    const bool horizontalFirst = p[0].y() == p[1].y() && p[1].x() == p[2].x() && p[2].y() == p[3].y()
        && p[3].x() == p[0].x();
    const bool verticalFirst = p[0].x() == p[1].x() && p[1].y() == p[2].y() && p[2].x() == p[3].x()
        && p[3].y() == p[0].y();
    if (!horizontalFirst && !verticalFirst)
        return std::nullopt;
    return QRectF(p[0], p[2]).normalized();
}

int subpathCount(const QPainterPath& path)
{
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        count += path.elementAt(i).type == QPainterPath::MoveToElement ? 1 : 0;
    return count;
}

// For the faces the office substitutes for the common office faces (made with the same
// letter widths), rules that let a reader whose machine lacks the face use the face it
// stands for: the face is looked up by its full names first, then the twin's. Empty for
// other faces. (The style names one face only: Qt's renderer takes a list for one name.)
QByteArray fontFaceRules(const QString& family)
{
    static const std::pair<const char*, const char*> twins[] = {
        {"Carlito", "Calibri"},
        {"Caladea", "Cambria"},
        {"Liberation Sans Narrow", "Arial Narrow"},
        {"Liberation Sans", "Arial"},
        {"Liberation Serif", "Times New Roman"},
        {"Liberation Mono", "Courier New"},
    };
    for (const auto& [face, twin] : twins) {
        if (family.compare(QLatin1String(face), Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray f(face), t(twin);
        QByteArray rules;
        const char* styles[][3] = {{"", "400", "normal"}, {" Bold", "700", "normal"},
                                   {" Italic", "400", "italic"}, {" Bold Italic", "700", "italic"}};
        for (const auto& style : styles)
            rules += "@font-face{font-family:'" + f + "';src:local('" + f + style[0] + "'),local('" + t + style[0]
                + "');font-weight:" + style[1] + ";font-style:" + style[2] + "}\n";
        return rules;
    }
    return {};
}

// Characters a browser must shape or reorder together: a text item holding one of them is
// written as one element placed at its start, never split into positioned characters.
bool needsWholeItem(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSurrogate())
            return true;
        const QChar::Direction dir = c.direction();
        if (dir == QChar::DirR || dir == QChar::DirAL || dir == QChar::DirAN)
            return true;
        const QChar::Category cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            return true;
        const QChar::Script script = c.script();
        if (script == QChar::Script_Arabic || script == QChar::Script_Syriac || script == QChar::Script_Thaana
            || (script >= QChar::Script_Devanagari && script <= QChar::Script_Khmer))
            return true;
    }
    return false;
}

// Writes what a painter draws as SVG elements. Everything is written in device pixels
// (the painter's transform applied here), so elements need no transform of their own
// except images and turned text.
class SvgEngine : public QPaintEngine {
public:
    SvgEngine() : QPaintEngine(PaintEngineFeatures(QPaintEngine::AllFeatures) & ~QPaintEngine::PerspectiveTransform) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override
    {
        flushText();
        closeGroup();
        return true;
    }
    Type type() const override { return QPaintEngine::SVG; }

    void updateState(const QPaintEngineState& state) override;
    void drawPath(const QPainterPath& path) override { writeShape(path, true); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr) override
    {
        drawImage(r, pixmap.toImage(), sr, Qt::AutoColor);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;

    void writeDocument(const QSize& size, ByteSink& sink);

private:
    void applyClip(Qt::ClipOperation op, const QPainterPath& device);
    int currentClip();
    bool clippedAway(const QRectF& box);
    void enterClip();
    void closeGroup();
    QByteArray styleClass(const QByteArray& declarations);
    void writeShape(const QPainterPath& path, bool fill);
    void writeCut(const QPainterPath& device, bool fill, bool stroke, const QTransform& m);
    QByteArray fillDeclarations(const QPainterPath& device, bool rectangle) const;
    QByteArray strokeDeclarations(const QTransform& m) const;
    void flushText();

    // Body, styles and definitions, joined when the document is written.
    QByteArray body_;
    QByteArray styles_;
    QByteArray fontFaces_;
    QSet<QByteArray> families_;
    QByteArray defs_;
    QHash<QByteArray, int> classes_;
    QHash<QByteArray, int> clips_;
    QHash<QByteArray, int> images_;

    bool clipEnabled_ = false;
    std::optional<QPainterPath> clip_; // device pixels
    int clipId_ = 0;                   // of clip_, 0 = none
    bool clipActive_ = false;
    QRectF clipBounds_;                // of clip_, device pixels
    std::optional<QRectF> clipRectangle_; // clip_ when it is an axis-aligned rectangle
    bool clipKnown_ = false;
    int openGroup_ = 0;                // clip of the open <g>, 0 = none

    // Characters waiting to join the next ones on the same baseline.
    struct PendingText {
        QByteArray cls;
        QByteArray transform; // empty: positions are device pixels
        QTransform matrix;    // the painter's, which a run keeps for all its characters
        int clip = 0;
        double y = 0;
        QString text;
        QVector<double> xs;
        double end = 0; // where the last character ends
        bool open = false;
        bool whole = false; // written as it came, placed at its start only
    } text_;
};

void SvgEngine::updateState(const QPaintEngineState& state)
{
    const QPaintEngine::DirtyFlags flags = state.state();
    if (flags & QPaintEngine::DirtyClipEnabled) {
        clipEnabled_ = state.isClipEnabled();
        clipKnown_ = false;
    }
    if (flags & QPaintEngine::DirtyClipRegion) {
        QPainterPath region;
        for (const QRect& r : state.clipRegion())
            region.addRect(r);
        applyClip(state.clipOperation(), state.transform().map(region));
    }
    if (flags & QPaintEngine::DirtyClipPath)
        applyClip(state.clipOperation(), state.transform().map(state.clipPath()));
}

void SvgEngine::applyClip(Qt::ClipOperation op, const QPainterPath& device)
{
    switch (op) {
    case Qt::NoClip: clip_.reset(); break;
    case Qt::ReplaceClip: clip_ = device; break;
    case Qt::IntersectClip: clip_ = clip_ ? clip_->intersected(device) : device; break;
    }
    if (op != Qt::NoClip)
        clipEnabled_ = true;
    clipKnown_ = false;
}

// The id of the current clip's definition, written on first use; 0 for no clip.
int SvgEngine::currentClip()
{
    if (!clipKnown_) {
        clipId_ = 0;
        if (clipEnabled_ && clip_) {
            QByteArray d = pathData(*clip_);
            if (clip_->fillRule() == Qt::OddEvenFill && subpathCount(*clip_) > 1)
                d.prepend("e");
            auto it = clips_.find(d);
            if (it == clips_.end()) {
                const int id = int(clips_.size()) + 1;
                it = clips_.insert(d, id);
                const bool evenOdd = d.startsWith('e');
                defs_ += "<clipPath id=\"c" + QByteArray::number(id) + "\"><path d=\"" + (evenOdd ? d.mid(1) : d)
                    + "\"" + (evenOdd ? " clip-rule=\"evenodd\"" : "") + "/></clipPath>\n";
            }
            clipId_ = *it;
        }
        clipActive_ = clipEnabled_ && clip_;
        clipBounds_ = clipActive_ ? clip_->boundingRect() : QRectF();
        clipRectangle_ = clipActive_ ? asRectangle(*clip_) : std::nullopt;
        clipKnown_ = true;
    }
    return clipId_;
}

// True when the clip hides all of a box (device pixels): such elements are left out, as
// they are not in the picture, and a renderer without clip paths would draw them.
bool SvgEngine::clippedAway(const QRectF& box)
{
    currentClip();
    return clipActive_ && !box.intersects(clipBounds_);
}

// Consecutive elements under one clip share one group.
void SvgEngine::enterClip()
{
    const int id = currentClip();
    if (id == openGroup_)
        return;
    closeGroup();
    if (id != 0)
        body_ += "<g clip-path=\"url(#c" + QByteArray::number(id) + ")\">\n";
    openGroup_ = id;
}

void SvgEngine::closeGroup()
{
    if (openGroup_ != 0)
        body_ += "</g>\n";
    openGroup_ = 0;
}

QByteArray SvgEngine::styleClass(const QByteArray& declarations)
{
    auto it = classes_.find(declarations);
    if (it == classes_.end()) {
        const int id = int(classes_.size());
        it = classes_.insert(declarations, id);
        styles_ += ".s" + QByteArray::number(id) + "{" + declarations + "}\n";
    }
    return "s" + QByteArray::number(*it);
}

QByteArray SvgEngine::fillDeclarations(const QPainterPath& device, bool rectangle) const
{
    const QBrush brush = painter()->brush();
    if (brush.style() == Qt::NoBrush)
        return "fill:none";
    QColor colour = brush.color();
    double alpha = colour.alphaF();
    if (brush.style() == Qt::TexturePattern) {
        // A pattern's look from afar: its average colour.
        const QImage tile = brush.textureImage().isNull() ? brush.texture().toImage() : brush.textureImage();
        if (!tile.isNull()) {
            colour = tile.convertToFormat(QImage::Format_ARGB32).scaled(1, 1, Qt::IgnoreAspectRatio,
                                                                         Qt::SmoothTransformation).pixelColor(0, 0);
            alpha = colour.alphaF();
        }
    } else if (brush.style() >= Qt::Dense1Pattern && brush.style() <= Qt::DiagCrossPattern) {
        // Hatches cover a part of the area in their colour; their share of it stands in.
        alpha *= 0.3;
    } else if (brush.gradient() && !brush.gradient()->stops().isEmpty()) {
        colour = brush.gradient()->stops().first().second;
        alpha = colour.alphaF();
    }
    alpha *= painter()->opacity();
    QByteArray out = "fill:" + colourText(colour);
    if (alpha < 1)
        out += ";fill-opacity:" + number(std::clamp(alpha, 0.0, 1.0));
    if (!rectangle && device.fillRule() == Qt::OddEvenFill && subpathCount(device) > 1)
        out += ";fill-rule:evenodd";
    return out;
}

QByteArray SvgEngine::strokeDeclarations(const QTransform& m) const
{
    const QPen pen = painter()->pen();
    if (pen.style() == Qt::NoPen || pen.brush().style() == Qt::NoBrush)
        return "stroke:none";
    const double scale = std::sqrt(std::abs(m.determinant()));
    double width = pen.widthF();
    if (pen.isCosmetic())
        width = width > 0 ? width : 1;
    else
        width = (width > 0 ? width : 1) * scale;
    QByteArray out = "stroke:" + colourText(pen.color());
    const double alpha = pen.color().alphaF() * painter()->opacity();
    if (alpha < 1)
        out += ";stroke-opacity:" + number(std::clamp(alpha, 0.0, 1.0));
    out += ";stroke-width:" + number(width);
    switch (pen.capStyle()) {
    case Qt::FlatCap: break; // written as the default below
    case Qt::SquareCap: out += ";stroke-linecap:square"; break;
    case Qt::RoundCap: out += ";stroke-linecap:round"; break;
    default: break;
    }
    switch (pen.joinStyle()) {
    case Qt::BevelJoin: out += ";stroke-linejoin:bevel"; break;
    case Qt::RoundJoin: out += ";stroke-linejoin:round"; break;
    default:
        if (pen.miterLimit() != 4)
            out += ";stroke-miterlimit:" + number(std::max(1.0, pen.miterLimit()));
        break;
    }
    if (pen.style() != Qt::SolidLine) {
        QByteArray dashes;
        for (qreal d : pen.dashPattern()) {
            appendNumber(dashes, std::max(0.0, d * width));
            dashes.append(',');
        }
        if (!dashes.isEmpty()) {
            dashes.chop(1);
            out += ";stroke-dasharray:" + dashes;
            if (pen.dashOffset() != 0)
                out += ";stroke-dashoffset:" + number(pen.dashOffset() * width);
        }
    }
    return out;
}

void SvgEngine::writeShape(const QPainterPath& path, bool fill)
{
    const bool stroke = painter()->pen().style() != Qt::NoPen;
    fill = fill && painter()->brush().style() != Qt::NoBrush;
    if ((!stroke && !fill) || path.isEmpty())
        return;
    if (clipEnabled_ && clip_ && clip_->isEmpty())
        return; // clipped away whole
    const QTransform m = painter()->combinedTransform();
    const QPainterPath device = m.map(path);
    std::optional<QRectF> rectangle = asRectangle(device);
    const double reach = stroke ? painter()->pen().widthF() * std::sqrt(std::abs(m.determinant())) / 2 + 1 : 1;
    const QRectF bounds = (rectangle ? *rectangle : device.controlPointRect()).adjusted(-reach, -reach, reach, reach);
    if (clippedAway(bounds))
        return;
    // A filled rectangle inside a rectangular clip is written as what shows of it.
    if (rectangle && !stroke && clipRectangle_)
        rectangle = rectangle->intersected(*clipRectangle_);
    flushText();
    enterClip();
    if (!(rectangle && !stroke) && clipRectangle_
        && !clipRectangle_->adjusted(-0.5, -0.5, 0.5, 0.5).contains(device.controlPointRect())) {
        writeCut(device, fill, stroke, m);
        return;
    }
    QByteArray declarations = fill ? fillDeclarations(device, bool(rectangle)) : QByteArray("fill:none");
    if (stroke)
        declarations += ";" + strokeDeclarations(m);
    // SVG's own defaults need not be written
    if (declarations.endsWith(";stroke:none"))
        declarations.chop(12);
    const QByteArray cls = styleClass(declarations);
    if (rectangle) {
        body_ += "<rect class=\"" + cls + "\" x=\"" + number(rectangle->x()) + "\" y=\"" + number(rectangle->y())
            + "\" width=\"" + number(rectangle->width()) + "\" height=\"" + number(rectangle->height()) + "\"/>\n";
        return;
    }
    body_ += "<path class=\"" + cls + "\" d=\"" + pathData(device) + "\"/>\n";
}

// A shape that crosses a rectangular clip, written as what shows of it: its fill and the
// outline of its stroke cut to the clip. Browsers would clip it anyway; renderers without
// clip paths (Qt's) then draw no more than the picture shows.
void SvgEngine::writeCut(const QPainterPath& device, bool fill, bool stroke, const QTransform& m)
{
    QPainterPath box;
    box.addRect(*clipRectangle_);
    auto write = [this](const QPainterPath& shape, const QByteArray& declarations) {
        if (shape.isEmpty())
            return;
        body_ += "<path class=\"" + styleClass(declarations) + "\" d=\"" + pathData(shape) + "\"/>\n";
    };
    if (fill) {
        const QPainterPath shown = device.intersected(box);
        write(shown, fillDeclarations(shown, false));
    }
    if (stroke) {
        const QPen pen = painter()->pen();
        double width = pen.widthF() > 0 ? pen.widthF() : 1;
        if (!pen.isCosmetic())
            width *= std::sqrt(std::abs(m.determinant()));
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(pen.capStyle());
        stroker.setJoinStyle(pen.joinStyle());
        stroker.setMiterLimit(pen.miterLimit());
        if (pen.style() != Qt::SolidLine) {
            stroker.setDashPattern(pen.dashPattern());
            stroker.setDashOffset(pen.dashOffset());
        }
        const QPainterPath outline = stroker.createStroke(device).intersected(box);
        QByteArray declarations = "fill:" + colourText(pen.color());
        const double alpha = pen.color().alphaF() * painter()->opacity();
        if (alpha < 1)
            declarations += ";fill-opacity:" + number(std::clamp(alpha, 0.0, 1.0));
        if (outline.fillRule() == Qt::OddEvenFill && subpathCount(outline) > 1)
            declarations += ";fill-rule:evenodd";
        write(outline, declarations);
    }
}

void SvgEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode)
{
    if (count <= 0)
        return;
    QPainterPath path;
    path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    path.moveTo(points[0]);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i]);
    if (mode != PolylineMode)
        path.closeSubpath();
    writeShape(path, mode != PolylineMode);
}

void SvgEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags)
{
    if (image.isNull() || r.isEmpty() || sr.isEmpty())
        return;
    if (clipEnabled_ && clip_ && clip_->isEmpty())
        return;
    // The image's pixels onto the device: sr onto r, then the painter's transform.
    const QTransform place = QTransform::fromTranslate(-sr.x(), -sr.y())
        * QTransform::fromScale(r.width() / sr.width(), r.height() / sr.height())
        * QTransform::fromTranslate(r.x(), r.y()) * painter()->combinedTransform();
    QRect part = sr.toAlignedRect().intersected(image.rect());
    currentClip();
    if (clipRectangle_ && place.isInvertible() && place.m12() == 0 && place.m21() == 0) {
        // Only the pixels a rectangular clip shows are kept (to the next whole pixel): less
        // to embed, and a renderer without clip paths shows no more than the picture does.
        const QRectF shown = place.inverted().mapRect(*clipRectangle_);
        const QRect whole(QPoint(int(std::floor(shown.left())), int(std::floor(shown.top()))),
                          QPoint(int(std::ceil(shown.right())) - 1, int(std::ceil(shown.bottom())) - 1));
        part = part.intersected(whole);
    }
    if (part.isEmpty() || clippedAway(place.mapRect(QRectF(part))))
        return;
    const QImage picture = part == image.rect() ? image : image.copy(part);
    // Each picture is embedded once, however often it is drawn.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QImage canonical = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < canonical.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(canonical.constScanLine(y)),
                                    canonical.width() * 4));
    const QByteArray key = hash.result() + QByteArray::number(canonical.width());
    auto it = images_.find(key);
    if (it == images_.end()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG"))
            return;
        const int id = int(images_.size()) + 1;
        it = images_.insert(key, id);
        defs_ += "<image id=\"i" + QByteArray::number(id) + "\" width=\"" + QByteArray::number(picture.width())
            + "\" height=\"" + QByteArray::number(picture.height())
            + "\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64," + png.toBase64() + "\"/>\n";
    }
    flushText();
    enterClip();
    const QTransform t = QTransform::fromTranslate(part.x(), part.y()) * place;
    QByteArray use = "<use xlink:href=\"#i" + QByteArray::number(*it) + "\" transform=\"" + matrixText(t) + "\"";
    if (painter()->opacity() < 1)
        use += " opacity=\"" + number(painter()->opacity()) + "\"";
    body_ += use + "/>\n";
}

void SvgEngine::drawTextItem(const QPointF& p, const QTextItem& item)
{
    const QString text = item.text();
    const QPen pen = painter()->pen();
    if (pen.style() == Qt::NoPen)
        return;
    if (text.isEmpty()) {
        // glyphs without characters (a run given as glyph indices): their outlines
        QPaintEngine::drawTextItem(p, item);
        return;
    }
    if (clipEnabled_ && clip_ && clip_->isEmpty())
        return;
    const QFont font = item.font();
    const QTransform m = painter()->combinedTransform();
    // Upright and unmirrored text is written in device pixels; anything else keeps its
    // transform on the element.
    const bool upright = m.m12() == 0 && m.m21() == 0 && m.m11() > 0 && std::abs(m.m11() - m.m22()) < 1e-9;
    const double scale = upright ? m.m11() : 1;
    double size = font.pixelSize() > 0 ? font.pixelSize()
                                       : font.pointSizeF() * painter()->device()->logicalDpiY() / 72.0;
    size *= scale;
    // The face's name inside a quoted CSS string in an XML element: characters that would
    // end either are left out.
    static const QRegularExpression unsafe(QStringLiteral("[\\x00-\\x1f'\"\\\\;{}<>&]"));
    QString name = font.family();
    name.remove(unsafe);
    const QByteArray family = name.toUtf8();
    QByteArray declarations = "fill:" + colourText(pen.color());
    const double alpha = pen.color().alphaF() * painter()->opacity();
    if (alpha < 1)
        declarations += ";fill-opacity:" + number(std::clamp(alpha, 0.0, 1.0));
    declarations += ";font-family:'" + family + "';font-size:" + number(size) + "px";
    if (!families_.contains(family)) {
        families_.insert(family);
        fontFaces_ += fontFaceRules(font.family());
    }
    if (font.weight() != QFont::Normal)
        declarations += ";font-weight:" + QByteArray::number(std::clamp(int(font.weight()), 100, 900) / 100 * 100);
    if (font.italic())
        declarations += ";font-style:italic";
    const QPointF at = upright ? m.map(p) : p;
    const QFontMetricsF metrics(font);

    // Letters the clip hides whole are left out: they are not in the picture, and a
    // renderer without clip paths would draw them.
    const int clip = currentClip();
    auto hidden = [&](double from, double to) {
        if (!upright || !clipActive_)
            return false;
        const QRectF box(from, at.y() - metrics.ascent() * scale, to - from,
                         (metrics.ascent() + metrics.descent()) * scale);
        return !box.intersects(clipBounds_);
    };
    const bool whole = needsWholeItem(text);
    const double width = metrics.horizontalAdvance(text) * scale;
    if (whole && hidden(at.x(), at.x() + width))
        return;

    const QByteArray cls = styleClass(declarations);
    // Characters join the element before them when they belong to the same run: a caller
    // that places characters one by one draws a run's characters under one transform, and
    // the next run (the next cell) under another. A step back or a wide gap also starts a
    // new element, so that a reader copies separate strings as separate.
    const bool follows = at.x() >= text_.end - 0.25 * size && at.x() <= text_.end + 2 * size;
    const bool joins = text_.open && !text_.whole && !whole && text_.cls == cls && text_.matrix == m
        && text_.clip == clip && std::abs(text_.y - at.y()) < 0.005 && follows;
    if (!joins) {
        flushText();
        enterClip();
        text_.open = true;
        text_.cls = cls;
        text_.transform = upright ? QByteArray() : matrixText(m);
        text_.matrix = m;
        text_.clip = clip;
        text_.y = at.y();
        text_.whole = whole;
    }
    if (whole) {
        text_.text = text;
        text_.xs = {at.x()};
        flushText();
        return;
    }
    // Characters after the first of an item (the letters of a ligature) at the font's own
    // advances from its start.
    double x = at.x();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const double next = at.x() + metrics.horizontalAdvance(text.left(i + 1)) * scale;
        if (!hidden(x, next)) {
            text_.xs.push_back(x);
            text_.text.append(text.at(i));
        }
        x = next;
    }
    text_.end = at.x() + width;
}

void SvgEngine::flushText()
{
    if (!text_.open)
        return;
    text_.open = false;
    if (!text_.text.isEmpty()) {
        QByteArray& out = body_;
        out += "<text class=\"" + text_.cls + "\"";
        if (!text_.transform.isEmpty())
            out += " transform=\"" + text_.transform + "\"";
        out += " x=\"";
        for (double x : text_.xs) {
            appendNumber(out, x);
            out += ' ';
        }
        out.chop(1);
        out += "\" y=\"" + number(text_.y) + "\">";
        appendEscaped(out, text_.text);
        out += "</text>\n";
    }
    text_.text.clear();
    text_.xs.clear();
}

void SvgEngine::writeDocument(const QSize& size, ByteSink& sink)
{
    const QByteArray w = QByteArray::number(size.width()), h = QByteArray::number(size.height());
    QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "version=\"1.1\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h
        + "\" xml:space=\"preserve\">\n";
    // Spaces in text are kept as they are (xml:space on the root says so to older readers).
    const QByteArray textRule = families_.isEmpty() ? QByteArray() : QByteArray("text{white-space:pre}\n");
    if (!styles_.isEmpty())
        head += "<style type=\"text/css\">\n" + fontFaces_ + textRule + styles_ + "</style>\n";
    if (!defs_.isEmpty())
        head += "<defs>\n" + defs_ + "</defs>\n";
    sink.write(head.constData(), std::size_t(head.size()));
    sink.write(body_.constData(), std::size_t(body_.size()));
    static const char tail[] = "</svg>\n";
    sink.write(tail, sizeof tail - 1);
}

class SvgDevice : public QPaintDevice {
public:
    explicit SvgDevice(const QSize& size) : size_(size) {}
    ~SvgDevice() override = default;
    QPaintEngine* paintEngine() const override { return &engine_; }
    SvgEngine& engine() { return engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // A point is a pixel, as in the raster pictures at 100 per cent.
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return qRound(size_.width() * 25.4 / 72);
        case PdmHeightMM: return qRound(size_.height() * 25.4 / 72);
        case PdmNumColors: return std::numeric_limits<int>::max();
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 72;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return QPaintDevice::metric(metric);
        }
    }

private:
    QSize size_;
    mutable SvgEngine engine_;
};

} // namespace

void WriteSvg(const QSize& size, const std::function<void(QPainter&)>& paint, ByteSink& sink)
{
    SvgDevice device(size);
    {
        QPainter painter(&device);
        paint(painter);
    }
    device.engine().writeDocument(size, sink);
}

} // namespace tabulo
