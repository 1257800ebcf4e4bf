/*
 * Turns the geometry records (polygons, polylines, Béziers, poly-polygons, arcs, chords, pies,
 * rectangles, ellipses, line-tos, poly-draws and single pixels) into painter paths in logical
 * coordinates. Most of them hand the path to drawPath, which either adds it, mapped to device
 * space, to the open path bracket or fills and strokes it at once. Points are read by readPoints
 * in 16- or 32-bit form. Records that continue from the pen (the TO forms, ANGLEARC, LINETO,
 * POLYDRAW) start at dc_.current and move it afterwards, so the records must be played in file
 * order.
 */
#include "platform/emf/EmfPlayback.h"

#include <QPainterPathStroker>
#include <QtMath>

#include <cmath>
#include <cstdlib>

namespace tabulo::emf::playback {

// ---- geometry records -------------------------------------------------------------------

std::vector<QPointF> Playback::readPoints(const ByteReader& r, size_t at, uint32_t count, bool small)
{
    // Each point is two int16 values (4 bytes) or two int32 values (8 bytes), so 3 small points
    // take 12 bytes.
    const size_t each = small ? 4 : 8;
    // The whole point array is checked with require before any point is read; count is widened to
    // size_t before the multiplication.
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
    const ByteReader& r = rec.data;
    // The point count is at offset 24, and the points follow at 28.
    const uint32_t count = r.u32(24);
    const std::vector<QPointF> pts = readPoints(r, 28, count, small);
    uint32_t kind = rec.type;
    if (small)
        kind -= EMR_POLYBEZIER16 - EMR_POLYBEZIER; // the 16-bit types follow in the same order
    QPainterPath path;
    switch (kind) {
    case EMR_POLYGON:
        // An empty polygon draws nothing, but a single point still gives a closed, degenerate
        // path.
        if (pts.empty())
            return;
        path.addPolygon(QPolygonF(QVector<QPointF>(pts.begin(), pts.end())));
        path.closeSubpath();
        drawPath(path, true, true);
        return;
    case EMR_POLYLINE:
        // Fewer than two points make no line, so such a polyline is dropped.
        if (pts.size() < 2)
            return;
        path.addPolygon(QPolygonF(QVector<QPointF>(pts.begin(), pts.end())));
        drawPath(path, false, true);
        return;
    case EMR_POLYBEZIER:
        if (pts.empty())
            return;
        path.moveTo(pts[0]);
        // The first point is the start, and each following triple is control, control, end. Points
        // that do not complete a triple are ignored: 6 points give one curve from points 1 to 3
        // and drop points 4 and 5.
        for (size_t i = 1; i + 2 < pts.size(); i += 3)
            path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        drawPath(path, false, true);
        return;
    case EMR_POLYLINETO:
    case EMR_POLYBEZIERTO: {
        if (pts.empty())
            return;
        // Inside a bracket the points go straight into path_ in device coordinates, so they
        // continue the figure already open there instead of being added by drawPath as a separate
        // subpath.
        if (inPath_) {
            const QTransform t = toDevice();
            // An empty bracket has no start point yet, so the mapped current position opens it.
            if (path_.elementCount() == 0)
                path_.moveTo(t.map(dc_.current));
            if (kind == EMR_POLYLINETO) {
                for (const QPointF& p : pts)
                    path_.lineTo(t.map(p));
            } else {
                // Unlike POLYBEZIER, the TO form has no start point in its array: the curve starts
                // at the current position, and every triple from index 0 is a segment.
                for (size_t i = 0; i + 2 < pts.size(); i += 3)
                    path_.cubicTo(t.map(pts[i]), t.map(pts[i + 1]), t.map(pts[i + 2]));
            }
        } else {
            // Outside a bracket, each record draws its own open path starting at the current
            // position.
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
        // The new current position is the last point used: the last point for lines, and the end
        // of the last complete triple for Béziers. For example, 7 Bézier points give (7/3)*3-1 =
        // 5. With fewer than 3 Bézier points the expression wraps to a huge size_t, which the next
        // test rejects, leaving the current position unchanged.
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
    const ByteReader& r = rec.data;
    const uint32_t polys = r.u32(24);
    const uint32_t total = r.u32(28);
    r.require(32, size_t(polys) * 4);
    const std::vector<QPointF> pts = readPoints(r, 32 + size_t(polys) * 4, total, small);
    // Only the POLYPOLYGON types close and fill their figures; the other types are stroked open.
    const bool polygon = rec.type == EMR_POLYPOLYGON || rec.type == EMR_POLYPOLYGON16;
    QPainterPath path;
    size_t at = 0;
    for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t n = r.u32(32 + size_t(i) * 4);
        // at never exceeds pts.size(), so the subtraction cannot wrap. With total 5 and counts 3
        // and 3, the second figure asks for 3 of the 2 points left and throws.
        if (n > pts.size() - at)
            throw MetafileError("Metafile poly-polygon counts exceed its points.");
        // A zero-count figure adds nothing, and at stays where it is.
        if (n > 0) {
            path.moveTo(pts[at]);
            for (uint32_t k = 1; k < n; ++k)
                path.lineTo(pts[at + k]);
            if (polygon)
                path.closeSubpath();
        }
        at += n;
    }
    // All the figures go into one path, so a single fill rule decides where they overlap.
    drawPath(path, polygon, true);
}

void Playback::arcRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    // Normalizing makes an inverted rectangle give the same ellipse; a box with no width or height
    // draws nothing.
    const QRectF box = readRectL(r, 8).normalized();
    // The start and end points need not lie on the ellipse; only their direction from the centre
    // counts.
    const QPointF start(r.i32(24), r.i32(28)), end(r.i32(32), r.i32(36));
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    // Radials through the given points, as angles on the ellipse's own parameter.
    auto angle = [&](const QPointF& p) {
        // Dividing by the radii turns a direction into the ellipse's parameter angle, which
        // arcMoveTo and arcTo use, and y is negated because those angles grow counter-clockwise on
        // screen. On the box 0,0 to 200,100, the point (200, 0) gives atan2(1, 1) = 45°, not the
        // 26.6° of its raw direction.
        return qRadiansToDegrees(std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx));
    };
    const double a0 = angle(start), a1 = angle(end);
    // The sweep is counter-clockwise and lies in [0, 360); adding 720 keeps the fmod argument
    // positive. Equal start and end angles give a full ellipse.
    double sweep = std::fmod(a1 - a0 + 720.0, 360.0);
    if (sweep <= 1e-9)
        sweep = 360.0;
    // A clockwise direction turns the sweep into its negative complement, so 90 becomes -270.
    if (dc_.arcDirection == AD_CLOCKWISE)
        sweep -= 360.0;
    // Only a full 360 turned clockwise reaches 0 here; it becomes a full clockwise turn.
    if (sweep == 0)
        sweep = -360.0;
    QPainterPath path;
    switch (rec.type) {
    case EMR_ARC:
    case EMR_ARCTO:
        path.arcMoveTo(box, a0);
        // Outside a bracket, ARCTO also draws a line from the current position to the arc's start,
        // and the arc continues from there.
        if (rec.type == EMR_ARCTO && !inPath_) {
            QPainterPath line;
            line.moveTo(dc_.current);
            line.lineTo(path.currentPosition());
            path = line;
        }
        path.arcTo(box, a0, sweep);
        // ARCTO leaves the current position at the arc's end; ARC does not move it.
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
        // Starting at the centre, arcTo draws a line to the arc's start, and closing returns to
        // the centre, which gives the wedge.
        path.moveTo(c);
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
        drawPath(path, true, true);
        return;
    }
}

void Playback::shapeRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    switch (rec.type) {
    case EMR_RECTANGLE: {
        QPainterPath p;
        p.addRect(readRectL(r, 8).normalized());
        drawPath(p, true, true);
        return;
    }
    case EMR_ROUNDRECT: {
        QPainterPath p;
        // The corner sizes at 24 and 28 are full widths and heights, so they are halved into the
        // radii addRoundedRect takes; the sign is ignored.
        p.addRoundedRect(readRectL(r, 8).normalized(), std::abs(r.i32(24)) / 2.0, std::abs(r.i32(28)) / 2.0);
        drawPath(p, true, true);
        return;
    }
    case EMR_ELLIPSE: {
        QPainterPath p;
        p.addEllipse(readRectL(r, 8).normalized());
        drawPath(p, true, true);
        return;
    }
    case EMR_ANGLEARC: {
        const QPointF c(r.i32(8), r.i32(12));
        const double radius = r.u32(16);
        const double start = r.f32(20), sweep = r.f32(24);
        // The radius is read unsigned, so it is never negative. Non-finite angles or a radius
        // above kMaxCoordinate drop the record.
        if (!std::isfinite(start) || !std::isfinite(sweep) || radius > kMaxCoordinate)
            return;
        const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
        QPainterPath p;
        p.moveTo(dc_.current);
        QPainterPath arc;
        // A scratch path finds the arc's start point, so the line from the current position can
        // reach it before the arc begins.
        arc.arcMoveTo(box, start);
        p.lineTo(arc.currentPosition());
        // The sweep is clamped to ten turns either way.
        p.arcTo(box, start, std::clamp(sweep, -3600.0, 3600.0));
        dc_.current = p.currentPosition();
        drawPath(p, false, true);
        return;
    }
    case EMR_LINETO: {
        const QPointF to(r.i32(8), r.i32(12));
        if (inPath_) {
            const QTransform t = toDevice();
            // As in POLYLINETO, an empty bracket first moves to the mapped current position.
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
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
        const bool small = rec.type == EMR_POLYDRAW16;
        const uint32_t n = r.u32(24);
        const std::vector<QPointF> pts = readPoints(r, 28, n, small);
        // One type byte per point follows the point array.
        const size_t typesAt = 28 + size_t(n) * (small ? 4 : 8);
        r.require(typesAt, n);
        QPainterPath p;
        p.moveTo(dc_.current);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t type = r.u8(typesAt + i);
            switch (type & PT_TYPE_MASK) {
            case PT_MOVETO: p.moveTo(pts[i]); break;
            case PT_BEZIERTO:
                // A Bézier takes this point and the next two. An incomplete final group is
                // skipped, and i += 2 together with the loop's ++i steps past the points used.
                if (i + 2 < n) {
                    p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
                    i += 2;
                }
                break;
            default: p.lineTo(pts[i]); break;
            }
            // After a Bézier, i is the group's last point, so the close flag is read from that
            // point's type byte.
            if (r.u8(typesAt + std::min(i, n - 1)) & PT_CLOSEFIGURE)
                p.closeSubpath();
        }
        // The current position ends at the last point drawn, in logical units.
        dc_.current = p.currentPosition();
        drawPath(p, false, true);
        return;
    }
    case EMR_SETPIXELV: {
        // The pixel is set in device space: one pixel at the floored mapped position. prepare
        // applies the clip, the identity transform and the raster operation first.
        const QPointF at = toDevice().map(QPointF(r.i32(8), r.i32(12)));
        prepare();
        painter_.fillRect(QRectF(std::floor(at.x()), std::floor(at.y()), 1, 1), colorRef(r.u32(16)));
        return;
    }
    default: skip(rec.type); return;
    }
}

} // namespace tabulo::emf::playback
