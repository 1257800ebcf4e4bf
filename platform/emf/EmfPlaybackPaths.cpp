// Path brackets (a path gathered between BEGINPATH and ENDPATH, then filled, stroked,
// widened or made the clip) and regions drawn with a brush.

#include "platform/emf/EmfPlayback.h"

#include <QPainterPathStroker>

#include <algorithm>

namespace tabulo::emf::playback {

// While inPath_ is set, drawPath adds geometry to path_ in device coordinates instead of drawing
// it. The fill and stroke records then draw path_ and clear it.
void Playback::pathRecord(const EmfRecord& rec)
{
    switch (rec.type) {
    case EMR_BEGINPATH:
        inPath_ = true;
        // Starting a bracket discards any path left over from an earlier one.
        path_ = QPainterPath();
        return;
    // Ending a bracket keeps path_ for a later fill, stroke, widen or clip.
    case EMR_ENDPATH: inPath_ = false; return;
    case EMR_ABORTPATH:
        inPath_ = false;
        path_ = QPainterPath();
        return;
    case EMR_CLOSEFIGURE:
        // A figure can also be closed after ENDPATH, while the finished path is still waiting.
        if (inPath_ || !path_.isEmpty())
            path_.closeSubpath();
        return;
    case EMR_FILLPATH:
    case EMR_STROKEPATH:
    case EMR_STROKEANDFILLPATH:
        inPath_ = false;
        // FILLPATH only fills, STROKEPATH only strokes, and STROKEANDFILLPATH does both, with the
        // current brush.
        drawDevicePath(path_, rec.type != EMR_STROKEPATH, rec.type != EMR_FILLPATH, &dc_.brush);
        path_ = QPainterPath();
        return;
    case EMR_WIDENPATH: {
        QPen pen = makePen();
        if (pen.style() == Qt::NoPen)
            return;
        QPainterPathStroker stroker(pen);
        if (pen.isCosmetic())
            stroker.setWidth(1.0);
        // The widened outline replaces path_, so a later fill paints the area the pen would have
        // covered.
        path_ = stroker.createStroke(path_);
        return;
    }
    default: skip(rec.type); return;
    }
}

void Playback::regionRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    switch (rec.type) {
    case EMR_FILLRGN:
    case EMR_FRAMERGN:
    case EMR_PAINTRGN:
    case EMR_INVERTRGN: {
        const uint32_t size = r.u32(24);
        const bool usesHandle = rec.type == EMR_FILLRGN || rec.type == EMR_FRAMERGN;
        // The region data starts at 28 for PAINTRGN and INVERTRGN, at 32 for FILLRGN after its
        // brush handle, and at 40 for FRAMERGN after its handle, width and height.
        const size_t dataAt = rec.type == EMR_FRAMERGN ? 40 : (usesHandle ? 32 : 28);
        const QPainterPath region = deviceToTarget_.map(readRegion(r, dataAt, size));
        Brush brush = dc_.brush;
        if (usesHandle) {
            const uint32_t h = r.u32(28);
            // A stock brush is found by selecting it for a moment and then restoring dc_.brush, so
            // the record does not change the current brush.
            if (h & ENHMETA_STOCK_OBJECT) {
                const Brush keep = dc_.brush;
                stockObject(h & ~ENHMETA_STOCK_OBJECT);
                brush = dc_.brush;
                dc_.brush = keep;
            } else if (h < objects_.size()) {
                if (const Brush* b = std::get_if<Brush>(&objects_[h]))
                    brush = *b;
            }
        }
        if (rec.type == EMR_INVERTRGN) {
            prepare();
            // Inverting ignores the brush and the raster operation, and flips every pixel of the
            // region.
            painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
            painter_.fillPath(region, Qt::white);
            return;
        }
        if (rec.type == EMR_FRAMERGN) {
            // Stroking at twice the smaller frame size and intersecting with the region leaves a
            // band that wide inside the edge: width 2 and height 3 give a stroke 4 wide and keep
            // the inner 2.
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
    default: skip(rec.type); return;
    }
}

} // namespace tabulo::emf::playback
