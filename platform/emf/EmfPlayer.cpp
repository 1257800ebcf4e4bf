#include "platform/emf/EmfPlayer.h"

#include "platform/Metafile.h"
#include "platform/emf/EmfDib.h"
#include "platform/emf/EmfReader.h"
#include "platform/emf/EmfRecords.h"
#include "platform/emf/EmfState.h"
#include "platform/emf/EmfText.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QtMath>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tabulo::emf {

namespace {

constexpr uint32_t kStockFlag = 0x80000000u;
constexpr uint32_t kMaxObjects = 65536;
// Coordinates beyond this are treated as a malformed transform rather than drawn.
constexpr double kMaxCoordinate = 1e9;

QColor colorRef(uint32_t v)
{
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

bool finite(const QTransform& t)
{
    const double v[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double x : v)
        if (!std::isfinite(x) || std::abs(x) > kMaxCoordinate)
            return false;
    return true;
}

QTransform readXform(const ByteView& r, size_t at)
{
    return QTransform(r.f32(at), r.f32(at + 4), r.f32(at + 8), r.f32(at + 12), r.f32(at + 16),
                      r.f32(at + 20));
}

QRectF readRectL(const ByteView& r, size_t at)
{
    const double l = r.i32(at), t = r.i32(at + 4), rr = r.i32(at + 8), b = r.i32(at + 12);
    return QRectF(QPointF(l, t), QPointF(rr, b));
}

// A rectangle list region (RGNDATA) in device units.
QPainterPath readRegion(const ByteView& r, size_t at, size_t size)
{
    QPainterPath path;
    if (size == 0)
        return path;
    const ByteView rgn = r.sub(at, size);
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

class Playback {
public:
    Playback(const QByteArray& bytes, QPainter& painter, const QRectF& target,
             PlaybackStats& stats)
        : reader_(bytes), painter_(painter), target_(target), stats_(stats)
    {
    }

    void run();

private:
    void dispatch(const EmfRecord& rec);

    // Coordinates
    QTransform pageTransform() const;
    // Logical units straight to target pixels: world, page, then the frame onto the target.
    // ("Device" below means these target pixels: that is the device the picture plays on.)
    QTransform toDevice() const { return dc_.world * pageTransform() * deviceToTarget_; }
    double deviceScale() const;
    void fixIsotropic();

    // Painter
    void applyClip();
    void setClip(const QPainterPath& region, int mode);
    void clipToRect(const QRectF& logical, bool exclude);
    QPen makePen() const;
    QBrush makeBrush(const Brush& b) const;
    void prepare();
    void drawPath(const QPainterPath& logical, bool fill, bool stroke);
    void drawDevicePath(const QPainterPath& device, bool fill, bool stroke, const Brush* brush);

    // Records
    std::vector<QPointF> readPoints(const ByteView& r, size_t at, uint32_t count, bool small);
    void polyRecord(const EmfRecord& rec, bool small);
    void polyPolyRecord(const EmfRecord& rec, bool small);
    void arcRecord(const EmfRecord& rec);
    void selectObject(uint32_t handle);
    void createObject(uint32_t handle, GdiObject object);
    void stockObject(uint32_t index);
    void bitmapRecord(const EmfRecord& rec);
    void blit(const QImage& image, const QRectF& src, const QRectF& destLogical, uint32_t rop,
              double opacity = 1.0);
    void ropFill(const QRectF& destLogical, uint32_t rop);
    void textRecord(const EmfRecord& rec);
    Brush patternBrush(const ByteView& r, bool mono);
    void skip(uint32_t type) { ++stats_.skipped[type]; }

    EmfReader reader_;
    QPainter& painter_;
    QRectF target_;
    PlaybackStats& stats_;

    QTransform deviceToTarget_;
    DeviceContext dc_;
    std::vector<DeviceContext> saved_;
    std::vector<GdiObject> objects_;
    std::vector<Palette> palettes_;
    bool clipDirty_ = true;

    bool inPath_ = false;
    QPainterPath path_; // device units
    TextRenderer text_;
};

void Playback::run()
{
    const EmfHeader& h = reader_.header();
    // The frame reaches the reference device through its size in whole millimetres, as
    // every player does (the server's own included), even where the header also gives
    // micrometres: a picture with fine micrometres still fills its target the same way.
    const double pxPerHmmX = h.devicePxX / (h.deviceMmX * 100.0);
    const double pxPerHmmY = h.devicePxY / (h.deviceMmY * 100.0);
    const QRectF frame(QPointF(h.frameLeft * pxPerHmmX, h.frameTop * pxPerHmmY),
                       QPointF(h.frameRight * pxPerHmmX, h.frameBottom * pxPerHmmY));
    if (!(frame.width() > 0) || !(frame.height() > 0) || target_.isEmpty())
        return; // nothing can be mapped; an empty frame draws nothing
    deviceToTarget_ = QTransform::fromTranslate(-frame.left(), -frame.top())
        * QTransform::fromScale(target_.width() / frame.width(), target_.height() / frame.height())
        * QTransform::fromTranslate(target_.left(), target_.top());
    text_.setReferenceDpi(h.devicePxY / (h.deviceMmY / 25.4));

    objects_.resize(std::clamp<uint32_t>(h.handles, 1, kMaxObjects));

    painter_.save();
    struct Restore {
        QPainter& p;
        ~Restore() { p.restore(); }
    } restoreOuter{painter_};
    // Smooth edges as the server's own rendering of the same picture has them.
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.save(); // the inner level carries our clip; applyClip() rebuilds it
    struct RestoreInner {
        QPainter& p;
        ~RestoreInner() { p.restore(); }
    } restoreInner{painter_};

    EmfRecord rec;
    while (reader_.next(rec)) {
        ++stats_.records[rec.type];
        dispatch(rec);
    }
}

// ---- coordinates ------------------------------------------------------------------------

QTransform Playback::pageTransform() const
{
    const EmfHeader& h = reader_.header();
    const double pxPerMmX = double(h.devicePxX) / h.deviceMmX;
    const double pxPerMmY = double(h.devicePxY) / h.deviceMmY;
    double sx = 1, sy = 1;
    switch (dc_.mapMode) {
    case 2: sx = pxPerMmX * 0.1; sy = -pxPerMmY * 0.1; break; // MM_LOMETRIC
    case 3: sx = pxPerMmX * 0.01; sy = -pxPerMmY * 0.01; break; // MM_HIMETRIC
    case 4: sx = pxPerMmX * 0.254; sy = -pxPerMmY * 0.254; break; // MM_LOENGLISH
    case 5: sx = pxPerMmX * 0.0254; sy = -pxPerMmY * 0.0254; break; // MM_HIENGLISH
    case 6: sx = pxPerMmX * 25.4 / 1440; sy = -pxPerMmY * 25.4 / 1440; break; // MM_TWIPS
    case 7:
    case 8:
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
    if (dc_.mapMode != 7 || dc_.windowExt.width() == 0 || dc_.windowExt.height() == 0)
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

// Region modes: RGN_AND 1, RGN_OR 2, RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5.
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
    case 1: result = dc_.clipped ? current.intersected(region) : region; break;
    case 2:
        if (!dc_.clipped)
            clipped = false; // everything or more is still everything
        else
            result = current.united(region);
        break;
    case 3: {
        QPainterPath all;
        all.addRect(QRectF(-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate,
                           2 * kMaxCoordinate));
        const QPainterPath base = dc_.clipped ? current : all;
        result = base.united(region).subtracted(base.intersected(region));
        break;
    }
    case 4: {
        QPainterPath all;
        all.addRect(QRectF(-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate,
                           2 * kMaxCoordinate));
        result = (dc_.clipped ? current : all).subtracted(region);
        break;
    }
    case 5: result = region; break;
    default: return;
    }
    dc_.clipped = clipped;
    dc_.clipIsRect = false;
    dc_.clipPath = result;
    clipDirty_ = true;
}

void Playback::clipToRect(const QRectF& logical, bool exclude)
{
    const QTransform t = toDevice();
    const QRectF norm = logical.normalized();
    if (!exclude && !t.isRotating()) {
        const QRectF device = t.mapRect(norm);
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
    }
    QPainterPath region;
    region.addPolygon(t.map(QPolygonF(norm)));
    region.closeSubpath();
    setClip(region, exclude ? 4 : 1);
}

QPen Playback::makePen() const
{
    const Pen& p = dc_.pen;
    if (p.isNull())
        return Qt::NoPen;
    QPen pen(p.color);
    const uint32_t style = p.style & 0x0F;
    const bool geometric = (p.style & 0x00010000) != 0;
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
    switch (p.style & 0x0F00) {
    case 0x0100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x0200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(cosmetic ? Qt::FlatCap : Qt::RoundCap); break;
    }
    switch (p.style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000:
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(dc_.miterLimit);
        break;
    default: pen.setJoinStyle(cosmetic ? Qt::MiterJoin : Qt::RoundJoin); break;
    }
    // Dash lengths in pen widths: device pixels for a thin pen, widths for a wide one.
    switch (style) {
    case 1: pen.setDashPattern(cosmetic ? QVector<qreal>{18, 6} : QVector<qreal>{3, 1}); break;
    case 2: pen.setDashPattern(cosmetic ? QVector<qreal>{3, 3} : QVector<qreal>{1, 1}); break;
    case 3:
        pen.setDashPattern(cosmetic ? QVector<qreal>{9, 6, 3, 6} : QVector<qreal>{3, 1, 1, 1});
        break;
    case 4:
        pen.setDashPattern(cosmetic ? QVector<qreal>{9, 3, 3, 3, 3, 3}
                                    : QVector<qreal>{3, 1, 1, 1, 1, 1});
        break;
    case 7: {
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
    case 8: pen.setDashPattern(QVector<qreal>{1, 1}); break;
    default: break;
    }
    return pen;
}

QBrush Playback::makeBrush(const Brush& b) const
{
    switch (b.kind) {
    case Brush::Null: return Qt::NoBrush;
    case Brush::Hatched: {
        static const Qt::BrushStyle styles[] = {Qt::HorPattern, Qt::VerPattern,
                                                Qt::FDiagPattern, Qt::BDiagPattern,
                                                Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(b.color, b.hatch < 6 ? styles[b.hatch] : Qt::SolidPattern);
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
    case 1: mode = QPainter::RasterOp_ClearDestination; break; // R2_BLACK
    case 6: mode = QPainter::RasterOp_NotDestination; break; // R2_NOT
    case 7: mode = QPainter::RasterOp_SourceXorDestination; break; // R2_XORPEN
    case 9: mode = QPainter::RasterOp_SourceAndDestination; break; // R2_MASKPEN
    case 15: mode = QPainter::RasterOp_SourceOrDestination; break; // R2_MERGEPEN
    case 16: mode = QPainter::RasterOp_SetDestination; break; // R2_WHITE
    default: break;
    }
    painter_.setCompositionMode(mode);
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

void Playback::drawDevicePath(const QPainterPath& device, bool fill, bool stroke,
                              const Brush* brush)
{
    if (dc_.rop2 == 11) // R2_NOP
        return;
    prepare();
    QPainterPath p = device;
    p.setFillRule(dc_.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    if (fill && brush && brush->kind != Brush::Null) {
        if (brush->kind == Brush::Hatched && dc_.bkMode == 2)
            painter_.fillPath(p, dc_.bkColor);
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
    case 0: brush.color = Qt::white; dc_.brush = brush; break;
    case 1: brush.color = QColor(192, 192, 192); dc_.brush = brush; break;
    case 2: brush.color = QColor(128, 128, 128); dc_.brush = brush; break;
    case 3: brush.color = QColor(64, 64, 64); dc_.brush = brush; break;
    case 4: brush.color = Qt::black; dc_.brush = brush; break;
    case 5: brush.kind = Brush::Null; dc_.brush = brush; break;
    case 6: pen.color = Qt::white; dc_.pen = pen; break;
    case 7: pen.color = Qt::black; dc_.pen = pen; break;
    case 8: pen.style = 5; dc_.pen = pen; break;
    case 10: case 11: case 16: {
        Font f;
        f.height = 16;
        f.face = QStringLiteral("Liberation Mono");
        dc_.font = f;
        break;
    }
    case 12: case 13: case 14: case 17: {
        Font f;
        f.height = index == 17 ? -11 : 16;
        f.weight = index == 13 ? 700 : 400;
        f.face = QStringLiteral("Liberation Sans");
        dc_.font = f;
        break;
    }
    case 15: dc_.palette = Palette{}; break;
    case 18: brush.color = Qt::white; dc_.brush = brush; break; // DC_BRUSH default
    case 19: pen.color = Qt::black; dc_.pen = pen; break; // DC_PEN default
    default: skip(EMR_SELECTOBJECT); break;
    }
}

void Playback::selectObject(uint32_t handle)
{
    if (handle & kStockFlag) {
        stockObject(handle & ~kStockFlag);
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

Brush Playback::patternBrush(const ByteView& r, bool mono)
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

// ---- geometry records -------------------------------------------------------------------

std::vector<QPointF> Playback::readPoints(const ByteView& r, size_t at, uint32_t count,
                                          bool small)
{
    const size_t each = small ? 4 : 8;
    r.require(at, size_t(count) * each);
    std::vector<QPointF> pts;
    pts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t p = at + size_t(i) * each;
        if (small)
            pts.emplace_back(r.i16(p), r.i16(p + 2));
        else
            pts.emplace_back(r.i32(p), r.i32(p + 4));
    }
    return pts;
}

void Playback::polyRecord(const EmfRecord& rec, bool small)
{
    const ByteView& r = rec.data;
    const uint32_t count = r.u32(24);
    const std::vector<QPointF> pts = readPoints(r, 28, count, small);
    uint32_t kind = rec.type;
    if (small)
        kind -= EMR_POLYBEZIER16 - EMR_POLYBEZIER; // the 16-bit types follow in the same order
    QPainterPath path;
    switch (kind) {
    case EMR_POLYGON:
        if (pts.empty())
            return;
        path.addPolygon(QPolygonF(QVector<QPointF>(pts.begin(), pts.end())));
        path.closeSubpath();
        drawPath(path, true, true);
        return;
    case EMR_POLYLINE:
        if (pts.size() < 2)
            return;
        path.addPolygon(QPolygonF(QVector<QPointF>(pts.begin(), pts.end())));
        drawPath(path, false, true);
        return;
    case EMR_POLYBEZIER:
        if (pts.empty())
            return;
        path.moveTo(pts[0]);
        for (size_t i = 1; i + 2 < pts.size(); i += 3)
            path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        drawPath(path, false, true);
        return;
    case EMR_POLYLINETO:
    case EMR_POLYBEZIERTO: {
        if (pts.empty())
            return;
        if (inPath_) {
            const QTransform t = toDevice();
            if (path_.elementCount() == 0)
                path_.moveTo(t.map(dc_.current));
            if (kind == EMR_POLYLINETO) {
                for (const QPointF& p : pts)
                    path_.lineTo(t.map(p));
            } else {
                for (size_t i = 0; i + 2 < pts.size(); i += 3)
                    path_.cubicTo(t.map(pts[i]), t.map(pts[i + 1]), t.map(pts[i + 2]));
            }
        } else {
            path.moveTo(dc_.current);
            if (kind == EMR_POLYLINETO) {
                for (const QPointF& p : pts)
                    path.lineTo(p);
            } else {
                for (size_t i = 0; i + 2 < pts.size(); i += 3)
                    path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
            }
            drawPath(path, false, true);
        }
        const size_t last = kind == EMR_POLYLINETO ? pts.size() - 1 : (pts.size() / 3) * 3 - 1;
        if (last < pts.size())
            dc_.current = pts[last];
        return;
    }
    default: skip(rec.type); return;
    }
}

void Playback::polyPolyRecord(const EmfRecord& rec, bool small)
{
    const ByteView& r = rec.data;
    const uint32_t polys = r.u32(24);
    const uint32_t total = r.u32(28);
    r.require(32, size_t(polys) * 4);
    const std::vector<QPointF> pts = readPoints(r, 32 + size_t(polys) * 4, total, small);
    const bool polygon = rec.type == EMR_POLYPOLYGON || rec.type == EMR_POLYPOLYGON16;
    QPainterPath path;
    size_t at = 0;
    for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t n = r.u32(32 + size_t(i) * 4);
        if (n > pts.size() - at)
            throw MetafileError("Metafile poly-polygon counts exceed its points.");
        if (n > 0) {
            path.moveTo(pts[at]);
            for (uint32_t k = 1; k < n; ++k)
                path.lineTo(pts[at + k]);
            if (polygon)
                path.closeSubpath();
        }
        at += n;
    }
    drawPath(path, polygon, true);
}

void Playback::arcRecord(const EmfRecord& rec)
{
    const ByteView& r = rec.data;
    const QRectF box = readRectL(r, 8).normalized();
    const QPointF start(r.i32(24), r.i32(28)), end(r.i32(32), r.i32(36));
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    // Radials through the given points, as angles on the ellipse's own parameter.
    auto angle = [&](const QPointF& p) {
        return qRadiansToDegrees(std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx));
    };
    const double a0 = angle(start), a1 = angle(end);
    double sweep = std::fmod(a1 - a0 + 720.0, 360.0);
    if (sweep <= 1e-9)
        sweep = 360.0;
    if (dc_.arcDirection == 2) // clockwise
        sweep -= 360.0;
    if (sweep == 0)
        sweep = -360.0;
    QPainterPath path;
    switch (rec.type) {
    case EMR_ARC:
    case EMR_ARCTO:
        path.arcMoveTo(box, a0);
        if (rec.type == EMR_ARCTO && !inPath_) {
            QPainterPath line;
            line.moveTo(dc_.current);
            line.lineTo(path.currentPosition());
            path = line;
        }
        path.arcTo(box, a0, sweep);
        if (rec.type == EMR_ARCTO)
            dc_.current = path.currentPosition();
        drawPath(path, false, true);
        return;
    case EMR_CHORD:
        path.arcMoveTo(box, a0);
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
        drawPath(path, true, true);
        return;
    default: // EMR_PIE
        path.moveTo(c);
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
        drawPath(path, true, true);
        return;
    }
}

// ---- bitmaps ----------------------------------------------------------------------------

void Playback::ropFill(const QRectF& destLogical, uint32_t rop)
{
    QPainterPath path;
    path.addRect(destLogical);
    const QPainterPath device = toDevice().map(path);
    prepare();
    switch (rop) {
    case 0x00000042: painter_.fillPath(device, Qt::black); return; // BLACKNESS
    case 0x00FF0062: painter_.fillPath(device, Qt::white); return; // WHITENESS
    case 0x00550009: // DSTINVERT
        painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter_.fillPath(device, Qt::white);
        return;
    case 0x005A0049: // PATINVERT
        painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter_.fillPath(device, makeBrush(dc_.brush));
        return;
    case 0x00AA0029: return; // destination unchanged
    default: // PATCOPY and anything that only needs the brush
        if (dc_.brush.kind != Brush::Null)
            painter_.fillPath(device, makeBrush(dc_.brush));
        return;
    }
}

void Playback::blit(const QImage& image, const QRectF& src, const QRectF& dest, uint32_t rop,
                    double opacity)
{
    if (src.width() == 0 || src.height() == 0 || dest.width() == 0 || dest.height() == 0)
        return;
    prepare();
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    bool smooth = true;
    switch (rop) {
    case 0x00CC0020: break; // SRCCOPY
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; smooth = false; break;
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; smooth = false; break;
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; smooth = false; break;
    case 0x00330008: mode = QPainter::RasterOp_NotSource; smooth = false; break; // NOTSRCCOPY
    case 0x00440328: mode = QPainter::RasterOp_SourceAndNotDestination; smooth = false; break;
    case 0x00BB0226: mode = QPainter::RasterOp_NotSourceOrDestination; smooth = false; break;
    case 0x001100A6: mode = QPainter::RasterOp_NotSourceAndNotDestination; smooth = false; break;
    default: skip(EMR_STRETCHDIBITS); break; // drawn as a copy
    }
    // Source rectangle onto destination rectangle, mirrored when an extent is negative.
    const double sx = dest.width() / src.width(), sy = dest.height() / src.height();
    const QTransform place(sx, 0, 0, sy, dest.left() - src.left() * sx,
                           dest.top() - src.top() * sy);
    const QTransform t = place * toDevice();
    if (!finite(t))
        return;
    painter_.setTransform(t);
    painter_.setCompositionMode(mode);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter_.setOpacity(opacity);
    painter_.drawImage(src.normalized(), image, src.normalized());
    painter_.setOpacity(1.0);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void Playback::bitmapRecord(const EmfRecord& rec)
{
    const ByteView& r = rec.data;
    switch (rec.type) {
    case EMR_STRETCHDIBITS: {
        const int32_t xDest = r.i32(24), yDest = r.i32(28), xSrc = r.i32(32), ySrc = r.i32(36),
                      cxSrc = r.i32(40), cySrc = r.i32(44);
        const uint32_t offBmi = r.u32(48), cbBmi = r.u32(52), offBits = r.u32(56),
                       cbBits = r.u32(60), rop = r.u32(68);
        const int32_t cxDest = r.i32(72), cyDest = r.i32(76);
        const QRectF dest(xDest, yDest, cxDest, cyDest);
        if (cbBmi == 0) {
            ropFill(dest, rop);
            return;
        }
        const ByteView info = r.sub(offBmi, cbBmi);
        const QImage img = decodeDib(info, r.sub(offBits, cbBits));
        // A bottom-up bitmap counts its source rows from the bottom.
        const bool bottomUp = info.u32(0) >= 40 ? info.i32(8) > 0 : true;
        const double top = bottomUp ? double(img.height()) - ySrc - cySrc : ySrc;
        blit(img, QRectF(xSrc, top, cxSrc, cySrc), dest, rop);
        return;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: {
        const int32_t xDest = r.i32(24), yDest = r.i32(28), cxDest = r.i32(32),
                      cyDest = r.i32(36);
        const uint32_t rop = r.u32(40);
        const int32_t xSrc = r.i32(44), ySrc = r.i32(48);
        const QTransform srcXform = readXform(r, 52);
        const uint32_t offBmi = r.u32(84), cbBmi = r.u32(88), offBits = r.u32(92),
                       cbBits = r.u32(96);
        int32_t cxSrc = cxDest, cySrc = cyDest;
        if (rec.type != EMR_BITBLT) {
            cxSrc = r.i32(100);
            cySrc = r.i32(104);
        }
        const QRectF dest(xDest, yDest, cxDest, cyDest);
        if (cbBmi == 0) {
            ropFill(dest, rec.type == EMR_BITBLT || rec.type == EMR_STRETCHBLT ? rop : 0);
            return;
        }
        const bool alpha = rec.type == EMR_ALPHABLEND && ((rop >> 24) & 1);
        QImage img = decodeDib(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits), alpha);
        QRectF src(xSrc, ySrc, cxSrc, cySrc);
        if (finite(srcXform) && srcXform.isInvertible() && !srcXform.isIdentity())
            src = srcXform.mapRect(src);
        if (rec.type == EMR_ALPHABLEND) {
            blit(img, src, dest, 0x00CC0020, ((rop >> 16) & 0xFF) / 255.0);
            return;
        }
        if (rec.type == EMR_TRANSPARENTBLT) {
            // The raster operation field carries the colour that stays see-through.
            const QRgb key = colorRef(rop).rgb();
            img = img.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < img.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                        line[x] = 0;
            }
            blit(img, src, dest, 0x00CC0020);
            return;
        }
        blit(img, src, dest, rop);
        return;
    }
    case EMR_SETDIBITSTODEVICE: {
        const int32_t xDest = r.i32(24), yDest = r.i32(28), xSrc = r.i32(32), ySrc = r.i32(36),
                      cxSrc = r.i32(40), cySrc = r.i32(44);
        const uint32_t offBmi = r.u32(48), cbBmi = r.u32(52), offBits = r.u32(56),
                       cbBits = r.u32(60);
        if (cbBmi == 0)
            return;
        const ByteView info = r.sub(offBmi, cbBmi);
        const QImage img = decodeDib(info, r.sub(offBits, cbBits));
        const bool bottomUp = info.u32(0) >= 40 ? info.i32(8) > 0 : true;
        const double top = bottomUp ? double(img.height()) - ySrc - cySrc : ySrc;
        // One bitmap pixel per pixel of the reference device, from the mapped destination.
        const QTransform page = dc_.world * pageTransform();
        const double s = std::sqrt(std::abs(page.m11() * page.m22() - page.m12() * page.m21()));
        if (!(s > 0) || !std::isfinite(s))
            return;
        blit(img, QRectF(xSrc, top, cxSrc, cySrc),
             QRectF(QPointF(xDest, yDest), QSizeF(cxSrc / s, cySrc / s)), 0x00CC0020);
        return;
    }
    default: skip(rec.type); return;
    }
}

// ---- text -------------------------------------------------------------------------------

void Playback::textRecord(const EmfRecord& rec)
{
    const ByteView& r = rec.data;
    // bounds 8, iGraphicsMode 24, exScale 28, eyScale 32, then the text: reference 36,
    // nChars 44, offString 48, options 52, rectangle 56, offDx 72
    const QPointF reference(r.i32(36), r.i32(40));
    const uint32_t count = r.u32(44), offString = r.u32(48), options = r.u32(52);
    const QRectF rect = readRectL(r, 56);
    const uint32_t offDx = r.u32(72);
    const bool wide = rec.type == EMR_EXTTEXTOUTW;

    TextRun run;
    if (count > 0) {
        r.require(offString, size_t(count) * (wide ? 2 : 1));
        run.units.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            run.units.push_back(wide ? r.u16(offString + size_t(i) * 2)
                                     : r.u8(offString + i));
    }
    run.glyphIndices = (options & 0x10) != 0;
    run.latin1 = !wide;
    const bool pdy = (options & 0x2000) != 0;
    if (offDx != 0 && count > 0) {
        const size_t per = pdy ? 8 : 4;
        r.require(offDx, size_t(count) * per);
        run.dx.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            run.dx.push_back(r.i32(offDx + size_t(i) * per));
            if (pdy)
                run.dy.push_back(r.i32(offDx + size_t(i) * per + 4));
        }
    }

    const bool updateCp = (dc_.textAlign & 1) != 0;
    run.reference = updateCp ? dc_.current : reference;
    run.align = dc_.textAlign;
    run.color = dc_.textColor;
    run.opaqueBackground = dc_.bkMode == 2;
    run.background = dc_.bkColor;
    run.font = dc_.font;
    run.toDevice = toDevice();
    run.opaqueRect = (options & 0x02) && !(options & 0x100) ? rect : QRectF();
    run.clipRect = (options & 0x04) && !(options & 0x100) ? rect : QRectF();

    if (inPath_)
        return; // text outlines in a path bracket are not supported
    prepare();
    const double advance = text_.draw(painter_, QTransform(), run);
    painter_.setTransform(QTransform());
    if (updateCp)
        dc_.current = run.reference + QPointF(advance, 0);
}

// ---- dispatch ---------------------------------------------------------------------------

void Playback::dispatch(const EmfRecord& rec)
{
    const ByteView& r = rec.data;
    switch (rec.type) {
    case EMR_HEADER:
    case EMR_EOF:
    case EMR_GDICOMMENT: // EMF+ and private comments: the plain records carry the picture
    case EMR_SETMAPPERFLAGS:
    case EMR_SETICMMODE:
    case EMR_SETCOLORSPACE:
    case EMR_CREATECOLORSPACE:
    case EMR_CREATECOLORSPACEW:
    case EMR_DELETECOLORSPACE:
    case EMR_SETCOLORADJUSTMENT:
    case EMR_REALIZEPALETTE:
    case EMR_SETLAYOUT:
    case EMR_SETMETARGN:
    case EMR_FLATTENPATH: // curves are drawn exactly anyway
    case EMR_SETTEXTJUSTIFICATION:
    case EMR_SETLINKEDUFIS:
    case EMR_FORCEUFIMAPPING:
    case EMR_SETICMPROFILEA:
    case EMR_SETICMPROFILEW:
    case EMR_COLORMATCHTOTARGETW:
    case EMR_COLORCORRECTPALETTE:
    case EMR_PIXELFORMAT:
        return;

    // Mapping
    case EMR_SETMAPMODE: {
        const uint32_t mode = r.u32(8);
        if (mode >= 1 && mode <= 8) {
            dc_.mapMode = mode;
            fixIsotropic();
        }
        return;
    }
    case EMR_SETWINDOWEXTEX:
        if (dc_.mapMode == 7 || dc_.mapMode == 8) {
            const QSizeF ext(r.i32(8), r.i32(12));
            if (ext.width() != 0 && ext.height() != 0) {
                dc_.windowExt = ext;
                fixIsotropic();
            }
        }
        return;
    case EMR_SETVIEWPORTEXTEX:
        if (dc_.mapMode == 7 || dc_.mapMode == 8) {
            const QSizeF ext(r.i32(8), r.i32(12));
            if (ext.width() != 0 && ext.height() != 0) {
                dc_.viewportExt = ext;
                fixIsotropic();
            }
        }
        return;
    case EMR_SETWINDOWORGEX: dc_.windowOrg = QPointF(r.i32(8), r.i32(12)); return;
    case EMR_SETVIEWPORTORGEX: dc_.viewportOrg = QPointF(r.i32(8), r.i32(12)); return;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        const int32_t xn = r.i32(8), xd = r.i32(12), yn = r.i32(16), yd = r.i32(20);
        if (xd == 0 || yd == 0 || xn == 0 || yn == 0 || (dc_.mapMode != 7 && dc_.mapMode != 8))
            return;
        QSizeF& ext = rec.type == EMR_SCALEVIEWPORTEXTEX ? dc_.viewportExt : dc_.windowExt;
        ext = QSizeF(ext.width() * xn / xd, ext.height() * yn / yd);
        fixIsotropic();
        return;
    }
    case EMR_SETWORLDTRANSFORM: {
        const QTransform t = readXform(r, 8);
        if (finite(t) && t.isInvertible())
            dc_.world = t;
        return;
    }
    case EMR_MODIFYWORLDTRANSFORM: {
        const QTransform t = readXform(r, 8);
        const uint32_t mode = r.u32(32);
        if (!finite(t))
            return;
        QTransform next = dc_.world;
        switch (mode) {
        case 1: next = QTransform(); break;
        case 2: next = t * dc_.world; break;
        case 3: next = dc_.world * t; break;
        case 4: next = t; break;
        default: return;
        }
        if (finite(next) && next.isInvertible())
            dc_.world = next;
        return;
    }

    // State
    case EMR_SAVEDC:
        if (saved_.size() < 100000)
            saved_.push_back(dc_);
        return;
    case EMR_RESTOREDC: {
        const int32_t n = r.i32(8);
        size_t level;
        if (n < 0) {
            if (size_t(-int64_t(n)) > saved_.size())
                return; // GDI refuses to restore past the first save
            level = saved_.size() - size_t(-int64_t(n));
        } else {
            if (n == 0 || size_t(n) > saved_.size())
                return;
            level = size_t(n) - 1;
        }
        dc_ = saved_[level];
        saved_.resize(level);
        clipDirty_ = true;
        return;
    }
    case EMR_SETBKMODE: dc_.bkMode = r.u32(8); return;
    case EMR_SETBKCOLOR: dc_.bkColor = colorRef(r.u32(8)); return;
    case EMR_SETTEXTCOLOR: dc_.textColor = colorRef(r.u32(8)); return;
    case EMR_SETTEXTALIGN: dc_.textAlign = r.u32(8); return;
    case EMR_SETPOLYFILLMODE: dc_.polyFillMode = r.u32(8); return;
    case EMR_SETROP2: dc_.rop2 = r.u32(8); return;
    case EMR_SETSTRETCHBLTMODE: dc_.stretchMode = r.u32(8); return;
    case EMR_SETARCDIRECTION: dc_.arcDirection = r.u32(8); return;
    case EMR_SETMITERLIMIT: {
        const uint32_t v = r.u32(8);
        // Written as an integer by some producers and as a float by others.
        double limit = v < 0x10000 ? double(v) : double(r.f32(8));
        if (std::isfinite(limit) && limit >= 1 && limit < 1e6)
            dc_.miterLimit = limit;
        return;
    }
    case EMR_SETBRUSHORGEX: dc_.brushOrg = QPointF(r.i32(8), r.i32(12)); return;
    case EMR_MOVETOEX:
        dc_.current = QPointF(r.i32(8), r.i32(12));
        if (inPath_)
            path_.moveTo(toDevice().map(dc_.current));
        return;

    // Objects
    case EMR_CREATEPEN: {
        Pen p;
        p.style = r.u32(12);
        p.width = r.i32(16);
        p.color = colorRef(r.u32(24));
        createObject(r.u32(8), p);
        return;
    }
    case EMR_EXTCREATEPEN: {
        Pen p;
        p.style = r.u32(28);
        p.width = r.u32(32);
        const uint32_t brushStyle = r.u32(36);
        p.color = colorRef(r.u32(40));
        if (brushStyle == 1) // BS_NULL
            p.style = (p.style & ~0x0Fu) | 5;
        const uint32_t entries = r.u32(48);
        if ((p.style & 0x0F) == 7) {
            r.require(52, size_t(entries) * 4);
            for (uint32_t i = 0; i < entries && i < 64; ++i)
                p.userDashes.push_back(r.u32(52 + size_t(i) * 4));
        }
        createObject(r.u32(8), p);
        return;
    }
    case EMR_CREATEBRUSHINDIRECT: {
        Brush b;
        const uint32_t style = r.u32(12);
        b.color = colorRef(r.u32(16));
        b.hatch = r.u32(20);
        if (style == 1)
            b.kind = Brush::Null;
        else if (style == 2)
            b.kind = Brush::Hatched;
        createObject(r.u32(8), b);
        return;
    }
    case EMR_CREATEDIBPATTERNBRUSHPT:
        createObject(r.u32(8), patternBrush(r, false));
        return;
    case EMR_CREATEMONOBRUSH:
        createObject(r.u32(8), patternBrush(r, true));
        return;
    case EMR_EXTCREATEFONTINDIRECTW: {
        Font f;
        f.height = r.i32(12);
        f.width = r.i32(16);
        f.escapement = r.i32(20);
        f.orientation = r.i32(24);
        f.weight = r.i32(28);
        f.italic = r.u8(32) != 0;
        f.underline = r.u8(33) != 0;
        f.strikeOut = r.u8(34) != 0;
        f.charSet = r.u8(35);
        QString face;
        for (size_t i = 0; i < 32; ++i) {
            const uint16_t c = r.u16(40 + i * 2);
            if (c == 0)
                break;
            face.append(QChar(c));
        }
        f.face = face;
        createObject(r.u32(8), f);
        return;
    }
    case EMR_CREATEPALETTE: {
        // ihPal 8, LOGPALETTE: version 12, count 14, entries 16 (R, G, B, flags)
        Palette p;
        const uint16_t n = r.u16(14);
        r.require(16, size_t(n) * 4);
        for (uint16_t i = 0; i < n; ++i)
            p.entries.emplace_back(r.u8(16 + i * 4u), r.u8(17 + i * 4u), r.u8(18 + i * 4u));
        createObject(r.u32(8), p);
        return;
    }
    case EMR_SELECTPALETTE: selectObject(r.u32(8)); return;
    case EMR_SETPALETTEENTRIES:
    case EMR_RESIZEPALETTE:
        return; // palettes only matter on palette devices
    case EMR_SELECTOBJECT: selectObject(r.u32(8)); return;
    case EMR_DELETEOBJECT: {
        const uint32_t h = r.u32(8);
        if (h < objects_.size())
            objects_[h] = std::monostate{};
        return;
    }

    // Clipping
    case EMR_INTERSECTCLIPRECT: clipToRect(readRectL(r, 8), false); return;
    case EMR_EXCLUDECLIPRECT: clipToRect(readRectL(r, 8), true); return;
    case EMR_EXTSELECTCLIPRGN: {
        const uint32_t size = r.u32(8), mode = r.u32(12);
        if (size == 0) {
            if (mode == 5) { // RGN_COPY with no region: clipping off
                dc_.clipped = false;
                clipDirty_ = true;
            }
            return;
        }
        setClip(deviceToTarget_.map(readRegion(r, 16, size)), int(mode));
        return;
    }
    case EMR_OFFSETCLIPRGN: {
        if (!dc_.clipped)
            return;
        const QTransform t = toDevice();
        const QPointF d = t.map(QPointF(r.i32(8), r.i32(12))) - t.map(QPointF(0, 0));
        if (dc_.clipIsRect)
            dc_.clipRect.translate(d);
        else
            dc_.clipPath.translate(d);
        clipDirty_ = true;
        return;
    }
    case EMR_SELECTCLIPPATH:
        if (!path_.isEmpty()) {
            QPainterPath p = path_;
            p.setFillRule(dc_.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
            setClip(p, int(r.u32(8)));
        }
        path_ = QPainterPath();
        inPath_ = false;
        return;

    // Paths
    case EMR_BEGINPATH:
        inPath_ = true;
        path_ = QPainterPath();
        return;
    case EMR_ENDPATH: inPath_ = false; return;
    case EMR_ABORTPATH:
        inPath_ = false;
        path_ = QPainterPath();
        return;
    case EMR_CLOSEFIGURE:
        if (inPath_ || !path_.isEmpty())
            path_.closeSubpath();
        return;
    case EMR_FILLPATH:
    case EMR_STROKEPATH:
    case EMR_STROKEANDFILLPATH:
        inPath_ = false;
        drawDevicePath(path_, rec.type != EMR_STROKEPATH, rec.type != EMR_FILLPATH,
                       &dc_.brush);
        path_ = QPainterPath();
        return;
    case EMR_WIDENPATH: {
        QPen pen = makePen();
        if (pen.style() == Qt::NoPen)
            return;
        QPainterPathStroker stroker(pen);
        if (pen.isCosmetic())
            stroker.setWidth(1.0);
        path_ = stroker.createStroke(path_);
        return;
    }

    // Shapes
    case EMR_RECTANGLE: {
        QPainterPath p;
        p.addRect(readRectL(r, 8).normalized());
        drawPath(p, true, true);
        return;
    }
    case EMR_ROUNDRECT: {
        QPainterPath p;
        p.addRoundedRect(readRectL(r, 8).normalized(), std::abs(r.i32(24)) / 2.0,
                         std::abs(r.i32(28)) / 2.0);
        drawPath(p, true, true);
        return;
    }
    case EMR_ELLIPSE: {
        QPainterPath p;
        p.addEllipse(readRectL(r, 8).normalized());
        drawPath(p, true, true);
        return;
    }
    case EMR_ARC:
    case EMR_ARCTO:
    case EMR_CHORD:
    case EMR_PIE: arcRecord(rec); return;
    case EMR_ANGLEARC: {
        const QPointF c(r.i32(8), r.i32(12));
        const double radius = r.u32(16);
        const double start = r.f32(20), sweep = r.f32(24);
        if (!std::isfinite(start) || !std::isfinite(sweep) || radius > kMaxCoordinate)
            return;
        const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
        QPainterPath p;
        p.moveTo(dc_.current);
        QPainterPath arc;
        arc.arcMoveTo(box, start);
        p.lineTo(arc.currentPosition());
        p.arcTo(box, start, std::clamp(sweep, -3600.0, 3600.0));
        dc_.current = p.currentPosition();
        drawPath(p, false, true);
        return;
    }
    case EMR_LINETO: {
        const QPointF to(r.i32(8), r.i32(12));
        if (inPath_) {
            const QTransform t = toDevice();
            if (path_.elementCount() == 0)
                path_.moveTo(t.map(dc_.current));
            path_.lineTo(t.map(to));
        } else {
            QPainterPath p;
            p.moveTo(dc_.current);
            p.lineTo(to);
            drawPath(p, false, true);
        }
        dc_.current = to;
        return;
    }
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIER:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIERTO: polyRecord(rec, false); return;
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIER16:
    case EMR_POLYLINETO16:
    case EMR_POLYBEZIERTO16: polyRecord(rec, true); return;
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE: polyPolyRecord(rec, false); return;
    case EMR_POLYPOLYGON16:
    case EMR_POLYPOLYLINE16: polyPolyRecord(rec, true); return;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
        const bool small = rec.type == EMR_POLYDRAW16;
        const uint32_t n = r.u32(24);
        const std::vector<QPointF> pts = readPoints(r, 28, n, small);
        const size_t typesAt = 28 + size_t(n) * (small ? 4 : 8);
        r.require(typesAt, n);
        QPainterPath p;
        p.moveTo(dc_.current);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t type = r.u8(typesAt + i);
            switch (type & 0x06) {
            case 0x06: p.moveTo(pts[i]); break;
            case 0x04:
                if (i + 2 < n) {
                    p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
                    i += 2;
                }
                break;
            default: p.lineTo(pts[i]); break;
            }
            if (r.u8(typesAt + std::min(i, n - 1)) & 0x01)
                p.closeSubpath();
        }
        dc_.current = p.currentPosition();
        drawPath(p, false, true);
        return;
    }
    case EMR_SETPIXELV: {
        const QPointF at = toDevice().map(QPointF(r.i32(8), r.i32(12)));
        prepare();
        painter_.fillRect(QRectF(std::floor(at.x()), std::floor(at.y()), 1, 1),
                          colorRef(r.u32(16)));
        return;
    }

    // Regions drawn with a brush
    case EMR_FILLRGN:
    case EMR_FRAMERGN:
    case EMR_PAINTRGN:
    case EMR_INVERTRGN: {
        const uint32_t size = r.u32(24);
        const bool usesHandle = rec.type == EMR_FILLRGN || rec.type == EMR_FRAMERGN;
        const size_t dataAt = rec.type == EMR_FRAMERGN ? 40 : (usesHandle ? 32 : 28);
        const QPainterPath region = deviceToTarget_.map(readRegion(r, dataAt, size));
        Brush brush = dc_.brush;
        if (usesHandle) {
            const uint32_t h = r.u32(28);
            if (h & kStockFlag) {
                const Brush keep = dc_.brush;
                stockObject(h & ~kStockFlag);
                brush = dc_.brush;
                dc_.brush = keep;
            } else if (h < objects_.size()) {
                if (const Brush* b = std::get_if<Brush>(&objects_[h]))
                    brush = *b;
            }
        }
        if (rec.type == EMR_INVERTRGN) {
            prepare();
            painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
            painter_.fillPath(region, Qt::white);
            return;
        }
        if (rec.type == EMR_FRAMERGN) {
            const double w = std::max(1, r.i32(32)), h = std::max(1, r.i32(36));
            QPainterPathStroker stroker;
            stroker.setWidth(2 * std::min(w, h));
            const QPainterPath frame = stroker.createStroke(region).intersected(region);
            drawDevicePath(frame, true, false, &brush);
            return;
        }
        drawDevicePath(region, true, false, &brush);
        return;
    }

    // Bitmaps
    case EMR_STRETCHDIBITS:
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT:
    case EMR_SETDIBITSTODEVICE: bitmapRecord(rec); return;

    // Text
    case EMR_EXTTEXTOUTW:
    case EMR_EXTTEXTOUTA: textRecord(rec); return;

    default: skip(rec.type); return;
    }
}

} // namespace

void EmfPlayer::play(QPainter& painter, const QRectF& target)
{
    stats_ = PlaybackStats{};
    Playback playback(bytes_, painter, target, stats_);
    playback.run();
    static const bool debug = qEnvironmentVariableIntValue("TABULO_EMF_DEBUG") != 0;
    if (debug) {
        std::fprintf(stderr, "tabulo emf: %zu bytes\n", size_t(bytes_.size()));
        for (const auto& [type, count] : stats_.records) {
            const char* name = recordName(type);
            const auto skipped = stats_.skipped.find(type);
            std::fprintf(stderr, "  %-28s %8d%s\n", name ? name : ("EMR_" + std::to_string(type)).c_str(),
                         count,
                         skipped != stats_.skipped.end()
                             ? (" (" + std::to_string(skipped->second) + " not drawn)").c_str()
                             : "");
        }
    }
}

} // namespace tabulo::emf
