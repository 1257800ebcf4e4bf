#include "platform/emf/EmfPlayback.h"

#include "platform/emf/EmfDib.h"

#include <QPainterPathStroker>
#include <QtMath>

#include <cmath>
#include <cstdlib>

namespace tabulo::emf::playback {

QPainterPath readRegion(const ByteReader& r, size_t at, size_t size)
{
    QPainterPath path;
    if (size == 0)
        return path;
    const ByteReader rgn = r.sub(at, size);
    const uint32_t headerSize = rgn.u32(0);
    const uint32_t count = rgn.u32(8);
    if (headerSize < 32)
        throw MetafileError("Metafile region has a bad header.");
    rgn.require(headerSize, size_t(count) * 16);
    QVector<QRect> rects;
    rects.reserve(int(std::min<uint32_t>(count, 1u << 20)));
    for (uint32_t i = 0; i < count; ++i) {
        const size_t p = headerSize + size_t(i) * 16;
        const int l = rgn.i32(p), t = rgn.i32(p + 4), rr = rgn.i32(p + 8), b = rgn.i32(p + 12);
        if (rr > l && b > t)
            rects.push_back(QRect(QPoint(l, t), QPoint(rr - 1, b - 1)));
    }
    QRegion region;
    region.setRects(rects.constData(), int(rects.size()));
    path.addRegion(region);
    return path;
}

// ---- coordinates ------------------------------------------------------------------------

QTransform Playback::pageTransform() const
{
    const EmfHeader& h = reader_.header();
    const double pxPerMmX = double(h.devicePxX) / h.deviceMmX;
    const double pxPerMmY = double(h.devicePxY) / h.deviceMmY;
    double sx = 1, sy = 1;
    switch (dc_.mapMode) {
    case MM_LOMETRIC: sx = pxPerMmX * 0.1; sy = -pxPerMmY * 0.1; break;
    case MM_HIMETRIC: sx = pxPerMmX * 0.01; sy = -pxPerMmY * 0.01; break;
    case MM_LOENGLISH: sx = pxPerMmX * 0.254; sy = -pxPerMmY * 0.254; break;
    case MM_HIENGLISH: sx = pxPerMmX * 0.0254; sy = -pxPerMmY * 0.0254; break;
    case MM_TWIPS: sx = pxPerMmX * 25.4 / 1440; sy = -pxPerMmY * 25.4 / 1440; break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        sx = dc_.windowExt.width() != 0 ? dc_.viewportExt.width() / dc_.windowExt.width() : 1;
        sy = dc_.windowExt.height() != 0 ? dc_.viewportExt.height() / dc_.windowExt.height() : 1;
        break;
    default: break; // MM_TEXT
    }
    return QTransform::fromTranslate(-dc_.windowOrg.x(), -dc_.windowOrg.y())
        * QTransform::fromScale(sx, sy)
        * QTransform::fromTranslate(dc_.viewportOrg.x(), dc_.viewportOrg.y());
}

double Playback::deviceScale() const
{
    const QTransform t = toDevice();
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}

// Isotropic mapping keeps one unit the same length on both axes: the viewport extent
// shrinks on the axis that would stretch more.
void Playback::fixIsotropic()
{
    if (dc_.mapMode != MM_ISOTROPIC || dc_.windowExt.width() == 0 || dc_.windowExt.height() == 0)
        return;
    const double sx = dc_.viewportExt.width() / dc_.windowExt.width();
    const double sy = dc_.viewportExt.height() / dc_.windowExt.height();
    if (std::abs(sx) > std::abs(sy))
        dc_.viewportExt.setWidth(dc_.windowExt.width() * std::abs(sy) * (sx < 0 ? -1 : 1));
    else if (std::abs(sy) > std::abs(sx))
        dc_.viewportExt.setHeight(dc_.windowExt.height() * std::abs(sx) * (sy < 0 ? -1 : 1));
}

// ---- painter state ----------------------------------------------------------------------

void Playback::applyClip()
{
    if (!clipDirty_)
        return;
    painter_.restore();
    painter_.save();
    painter_.setTransform(QTransform());
    if (dc_.clipped) {
        if (dc_.clipIsRect)
            painter_.setClipRect(dc_.clipRect, Qt::IntersectClip);
        else
            painter_.setClipPath(dc_.clipPath, Qt::IntersectClip);
    }
    clipDirty_ = false;
}

// Combines a region with the clip as a region mode (RGN_AND...) says.
void Playback::setClip(const QPainterPath& region, int mode)
{
    QPainterPath current;
    if (dc_.clipped) {
        if (dc_.clipIsRect)
            current.addRect(dc_.clipRect);
        else
            current = dc_.clipPath;
    }
    QPainterPath result;
    bool clipped = true;
    switch (mode) {
    case RGN_AND: result = dc_.clipped ? current.intersected(region) : region; break;
    case RGN_OR:
        if (!dc_.clipped)
            clipped = false; // everything or more is still everything
        else
            result = current.united(region);
        break;
    case RGN_XOR: {
        QPainterPath all;
        all.addRect(QRectF(-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate,
                           2 * kMaxCoordinate));
        const QPainterPath base = dc_.clipped ? current : all;
        result = base.united(region).subtracted(base.intersected(region));
        break;
    }
    case RGN_DIFF: {
        QPainterPath all;
        all.addRect(QRectF(-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate,
                           2 * kMaxCoordinate));
        result = (dc_.clipped ? current : all).subtracted(region);
        break;
    }
    case RGN_COPY: result = region; break;
    default: return;
    }
    dc_.clipped = clipped;
    dc_.clipIsRect = false;
    dc_.clipPath = result;
    clipDirty_ = true;
}

// The pixels a clipping rectangle leaves open, as the office opens them: its edges rounded to
// whole pixels, and the pixel its right and bottom edges fall on still inside (the office
// keeps a rectangle by its first and last pixels, both included). A cell's text reaches that
// one column further than a clip that ends at the edge: "Personal Ac", not "Personal A".
// A mirrored mapping turns the edges round and keeps the plain rectangle.
QRectF Playback::clipRectOnPixels(const QTransform& t, const QRectF& logical)
{
    const QRectF device = t.mapRect(logical);
    if (t.m11() <= 0 || t.m22() <= 0)
        return device;
    const double left = std::round(device.left()), top = std::round(device.top());
    const double right = std::round(device.right()) + 1, bottom = std::round(device.bottom()) + 1;
    return QRectF(QPointF(left, top), QPointF(std::max(left, right), std::max(top, bottom)));
}

void Playback::clipToRect(const QRectF& logical, bool exclude)
{
    const QTransform t = toDevice();
    const QRectF norm = logical.normalized();
    if (!exclude && !t.isRotating()) {
        const QRectF device = clipRectOnPixels(t, norm);
        if (!dc_.clipped) {
            dc_.clipped = true;
            dc_.clipIsRect = true;
            dc_.clipRect = device;
            clipDirty_ = true;
            return;
        }
        if (dc_.clipIsRect) {
            dc_.clipRect = dc_.clipRect.intersected(device);
            clipDirty_ = true;
            return;
        }
        QPainterPath region;
        region.addRect(device);
        setClip(region, RGN_AND);
        return;
    }
    QPainterPath region;
    region.addPolygon(t.map(QPolygonF(norm)));
    region.closeSubpath();
    setClip(region, exclude ? RGN_DIFF : RGN_AND);
}

QPen Playback::makePen() const
{
    const Pen& p = dc_.pen;
    if (p.isNull())
        return Qt::NoPen;
    QPen pen(p.color);
    const uint32_t style = p.style & PS_STYLE_MASK;
    const bool geometric = (p.style & PS_GEOMETRIC) != 0;
    const double scale = deviceScale();
    double width = p.width * scale;
    // A pen thinner than a device pixel still draws one, as on any raster device.
    const bool cosmetic = width <= 1.0 || (!geometric && p.width <= 1);
    if (cosmetic) {
        pen.setCosmetic(true);
        pen.setWidthF(1.0);
    } else {
        pen.setWidthF(std::round(width));
    }
    switch (p.style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: pen.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(cosmetic ? Qt::FlatCap : Qt::RoundCap); break;
    }
    switch (p.style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: pen.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER:
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(dc_.miterLimit);
        break;
    default: pen.setJoinStyle(cosmetic ? Qt::MiterJoin : Qt::RoundJoin); break;
    }
    // Dash lengths in pen widths: device pixels for a thin pen, widths for a wide one.
    switch (style) {
    case PS_DASH: pen.setDashPattern(cosmetic ? QVector<qreal>{18, 6} : QVector<qreal>{3, 1}); break;
    case PS_DOT: pen.setDashPattern(cosmetic ? QVector<qreal>{3, 3} : QVector<qreal>{1, 1}); break;
    case PS_DASHDOT:
        pen.setDashPattern(cosmetic ? QVector<qreal>{9, 6, 3, 6} : QVector<qreal>{3, 1, 1, 1});
        break;
    case PS_DASHDOTDOT:
        pen.setDashPattern(cosmetic ? QVector<qreal>{9, 3, 3, 3, 3, 3}
                                    : QVector<qreal>{3, 1, 1, 1, 1, 1});
        break;
    case PS_USERSTYLE: {
        QVector<qreal> dashes;
        const double unit = cosmetic ? 1.0 / scale : p.width;
        for (qreal d : p.userDashes)
            dashes.push_back(std::max<qreal>(unit > 0 ? d / unit : d, 0.01));
        if (dashes.size() % 2)
            dashes.push_back(dashes.back());
        if (dashes.size() >= 2)
            pen.setDashPattern(dashes);
        break;
    }
    case PS_ALTERNATE: pen.setDashPattern(QVector<qreal>{1, 1}); break;
    default: break;
    }
    return pen;
}

QBrush Playback::makeBrush(const Brush& b) const
{
    switch (b.kind) {
    case Brush::Null: return Qt::NoBrush;
    case Brush::Hatched: {
        // By hatch style, HS_HORIZONTAL to HS_DIAGCROSS.
        static const Qt::BrushStyle styles[] = {Qt::HorPattern, Qt::VerPattern,
                                                Qt::FDiagPattern, Qt::BDiagPattern,
                                                Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(b.color, b.hatch <= HS_DIAGCROSS ? styles[b.hatch] : Qt::SolidPattern);
    }
    case Brush::Pattern: {
        if (b.pattern.isNull())
            return QBrush(b.color);
        QImage img = b.pattern;
        if (b.monochrome) {
            // A 1-bit pattern paints its 0 bits in the text colour, its 1 bits in the
            // background colour.
            img = img.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    line[x] = (qGray(line[x]) < 128 ? dc_.textColor : dc_.bkColor).rgb();
            }
        }
        QBrush brush(img);
        // Patterns are laid in device pixels from the brush origin, whatever the mapping.
        brush.setTransform(QTransform::fromTranslate(dc_.brushOrg.x(), dc_.brushOrg.y()));
        return brush;
    }
    default: return QBrush(b.color);
    }
}

void Playback::prepare()
{
    applyClip();
    painter_.setTransform(QTransform());
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (dc_.rop2) {
    case R2_BLACK: mode = QPainter::RasterOp_ClearDestination; break;
    case R2_NOT: mode = QPainter::RasterOp_NotDestination; break;
    case R2_XORPEN: mode = QPainter::RasterOp_SourceXorDestination; break;
    case R2_MASKPEN: mode = QPainter::RasterOp_SourceAndDestination; break;
    case R2_MERGEPEN: mode = QPainter::RasterOp_SourceOrDestination; break;
    case R2_WHITE: mode = QPainter::RasterOp_SetDestination; break;
    default: break;
    }
    painter_.setCompositionMode(mode);
    // A raster operation combines whole pixels and takes no coverage: an edge pixel of a
    // smooth fill would be inverted or XORed whole, and two fills meeting on a pixel would
    // both combine with it. Producers rely on that for pictures drawn by XOR, fill, XOR
    // (the office draws a gradient in a shape that way): each pass must touch exactly the
    // pixels the other touches, so these are filled by pixel centres, without smoothing.
    painter_.setRenderHint(QPainter::Antialiasing,
                           mode == QPainter::CompositionMode_SourceOver);
}

void Playback::drawPath(const QPainterPath& logical, bool fill, bool stroke)
{
    const QTransform t = toDevice();
    if (inPath_) {
        path_.addPath(t.map(logical));
        return;
    }
    // Geometry goes where it maps, unsnapped and with smooth edges: so the server's own
    // playback draws it (a border 1.02 px wide at x = 123.5 is a dark and a light column).
    drawDevicePath(t.map(logical), fill, stroke, &dc_.brush);
}

// The office draws a gradient inside a shape as bands combined by XOR, the shape filled
// black, and the same bands by XOR again. Its renderer gives such a band the pixels from the
// one its top (left) edge falls in to the one before the pixel its bottom (right) edge falls
// in, and at least one: a band thinner than a pixel that lies within one pixel still takes
// it, and that pixel, shared with the next band, is combined twice (a dark line across the
// gradient every few rows, which the office's pictures show). An axis-aligned rectangle
// filled under a raster operation is given those pixels; any other fill gives an empty
// rectangle and is drawn as a path.
QRect Playback::rasterOpBand(const QPainterPath& device) const
{
    if (painter_.compositionMode() == QPainter::CompositionMode_SourceOver)
        return {};
    const QPolygonF outline = device.toFillPolygon();
    const QRectF box = outline.boundingRect();
    if (outline.size() < 4 || outline.size() > 5 || box.isEmpty())
        return {};
    for (const QPointF& corner : outline) {
        const bool onX = corner.x() == box.left() || corner.x() == box.right();
        const bool onY = corner.y() == box.top() || corner.y() == box.bottom();
        if (!onX || !onY)
            return {};
    }
    if (!nearThePicture(box))
        return {}; // far off the picture: as a path, which the painter clips
    const int left = int(std::floor(box.left())), top = int(std::floor(box.top()));
    const int right = std::max(int(std::floor(box.right())), left + 1);
    const int bottom = std::max(int(std::floor(box.bottom())), top + 1);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void Playback::drawDevicePath(const QPainterPath& device, bool fill, bool stroke,
                              const Brush* brush)
{
    if (dc_.rop2 == R2_NOP)
        return;
    prepare();
    QPainterPath p = device;
    p.setFillRule(dc_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    if (fill && brush && brush->kind != Brush::Null) {
        if (brush->kind == Brush::Hatched && dc_.bkMode == OPAQUE)
            painter_.fillPath(p, dc_.bkColor);
        const QRect band = rasterOpBand(p);
        if (!band.isEmpty())
            painter_.fillRect(band, makeBrush(*brush));
        else
            painter_.fillPath(p, makeBrush(*brush));
    }
    if (stroke && !dc_.pen.isNull()) {
        const QPen pen = makePen();
        // An odd line width centred on a pixel edge would cover two half pixels: centre it on
        // the pixel instead, as a raster device draws it.
        const double w = pen.isCosmetic() ? 1.0 : pen.widthF();
        if (std::fmod(std::round(w), 2.0) == 1.0)
            p.translate(0.5, 0.5);
        painter_.strokePath(p, pen);
    }
}

// ---- objects ----------------------------------------------------------------------------

void Playback::createObject(uint32_t handle, GdiObject object)
{
    if (handle == 0 || handle >= kMaxObjects)
        return; // handle 0 is reserved; GDI would refuse the object
    if (handle >= objects_.size())
        objects_.resize(handle + 1);
    objects_[handle] = std::move(object);
}

void Playback::stockObject(uint32_t index)
{
    Brush brush;
    Pen pen;
    switch (index) {
    case WHITE_BRUSH: brush.color = Qt::white; dc_.brush = brush; break;
    case LTGRAY_BRUSH: brush.color = QColor(192, 192, 192); dc_.brush = brush; break;
    case GRAY_BRUSH: brush.color = QColor(128, 128, 128); dc_.brush = brush; break;
    case DKGRAY_BRUSH: brush.color = QColor(64, 64, 64); dc_.brush = brush; break;
    case BLACK_BRUSH: brush.color = Qt::black; dc_.brush = brush; break;
    case NULL_BRUSH: brush.kind = Brush::Null; dc_.brush = brush; break;
    case WHITE_PEN: pen.color = Qt::white; dc_.pen = pen; break;
    case BLACK_PEN: pen.color = Qt::black; dc_.pen = pen; break;
    case NULL_PEN: pen.style = PS_NULL; dc_.pen = pen; break;
    case OEM_FIXED_FONT: case ANSI_FIXED_FONT: case SYSTEM_FIXED_FONT: {
        Font f;
        f.height = 16;
        f.face = QStringLiteral("Liberation Mono");
        dc_.font = f;
        break;
    }
    case ANSI_VAR_FONT: case SYSTEM_FONT: case DEVICE_DEFAULT_FONT: case DEFAULT_GUI_FONT: {
        Font f;
        f.height = index == DEFAULT_GUI_FONT ? -11 : 16;
        f.weight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
        f.face = QStringLiteral("Liberation Sans");
        dc_.font = f;
        break;
    }
    case DEFAULT_PALETTE: dc_.palette = Palette{}; break;
    case DC_BRUSH: brush.color = Qt::white; dc_.brush = brush; break; // its default colour
    case DC_PEN: pen.color = Qt::black; dc_.pen = pen; break; // its default colour
    default: skip(EMR_SELECTOBJECT); break;
    }
}

void Playback::selectObject(uint32_t handle)
{
    if (handle & ENHMETA_STOCK_OBJECT) {
        stockObject(handle & ~ENHMETA_STOCK_OBJECT);
        return;
    }
    if (handle >= objects_.size())
        return;
    const GdiObject& o = objects_[handle];
    if (const Pen* p = std::get_if<Pen>(&o))
        dc_.pen = *p;
    else if (const Brush* b = std::get_if<Brush>(&o))
        dc_.brush = *b;
    else if (const Font* f = std::get_if<Font>(&o))
        dc_.font = *f;
    else if (const Palette* pal = std::get_if<Palette>(&o))
        dc_.palette = *pal;
}

Brush Playback::patternBrush(const ByteReader& r, bool mono)
{
    // ihBrush 8, iUsage 12, offBmi 16, cbBmi 20, offBits 24, cbBits 28
    const uint32_t offBmi = r.u32(16), cbBmi = r.u32(20), offBits = r.u32(24),
                   cbBits = r.u32(28);
    Brush b;
    b.kind = Brush::Pattern;
    b.monochrome = mono;
    b.pattern = decodeDib(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits));
    return b;
}

} // namespace tabulo::emf::playback
