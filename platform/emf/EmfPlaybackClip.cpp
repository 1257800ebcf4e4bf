#include "platform/emf/EmfPlayback.h"

#include <cmath>

namespace tabulo::emf::playback {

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

// ---- clipping ---------------------------------------------------------------------------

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
        setClip(region, 1);
        return;
    }
    QPainterPath region;
    region.addPolygon(t.map(QPolygonF(norm)));
    region.closeSubpath();
    setClip(region, exclude ? 4 : 1);
}

} // namespace tabulo::emf::playback
