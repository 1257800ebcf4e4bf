// Clipping: the clip as the device context keeps it (a rectangle or a path in target
// pixels), how the records combine regions with it, and how it reaches the painter.

#include "platform/emf/EmfPlayback.h"

#include <cmath>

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
        all.addRect(QRectF(-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate, 2 * kMaxCoordinate));
        const QPainterPath base = dc_.clipped ? current : all;
        result = base.united(region).subtracted(base.intersected(region));
        break;
    }
    case RGN_DIFF: {
        QPainterPath all;
        all.addRect(QRectF(-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate, 2 * kMaxCoordinate));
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

void Playback::clipRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    switch (rec.type) {
    case EMR_INTERSECTCLIPRECT: clipToRect(readRectL(r, 8), false); return;
    case EMR_EXCLUDECLIPRECT: clipToRect(readRectL(r, 8), true); return;
    case EMR_EXTSELECTCLIPRGN: {
        const uint32_t size = r.u32(8), mode = r.u32(12);
        if (size == 0) {
            if (mode == RGN_COPY) { // with no region: clipping off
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
            p.setFillRule(dc_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
            setClip(p, int(r.u32(8)));
        }
        path_ = QPainterPath();
        inPath_ = false;
        return;
    default: skip(rec.type); return;
    }
}

} // namespace tabulo::emf::playback
