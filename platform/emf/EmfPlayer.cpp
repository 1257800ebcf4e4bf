// The player: the walk over a metafile's records, and the dispatch that hands each record
// to the part of the playback its concern belongs to (EmfPlayback.h lists them).

#include "platform/emf/EmfPlayer.h"
#include "platform/emf/EmfPlayback.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <string>

namespace tabulo::emf {

namespace playback {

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
        if (pendingMask_ && !takesPendingMask(rec))
            flushPendingMask();
        dispatch(rec);
    }
    if (pendingMask_)
        flushPendingMask();
}

// ---- dispatch ---------------------------------------------------------------------------

void Playback::dispatch(const EmfRecord& rec)
{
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
    case EMR_PIXELFORMAT: return;

    // Mapping
    case EMR_SETMAPMODE:
    case EMR_SETWINDOWEXTEX:
    case EMR_SETVIEWPORTEXTEX:
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTORGEX:
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX:
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: mappingRecord(rec); return;

    // State
    case EMR_SAVEDC:
    case EMR_RESTOREDC:
    case EMR_SETBKMODE:
    case EMR_SETBKCOLOR:
    case EMR_SETTEXTCOLOR:
    case EMR_SETTEXTALIGN:
    case EMR_SETPOLYFILLMODE:
    case EMR_SETROP2:
    case EMR_SETSTRETCHBLTMODE:
    case EMR_SETARCDIRECTION:
    case EMR_SETMITERLIMIT:
    case EMR_SETBRUSHORGEX:
    case EMR_MOVETOEX: stateRecord(rec); return;

    // Objects
    case EMR_CREATEPEN:
    case EMR_EXTCREATEPEN:
    case EMR_CREATEBRUSHINDIRECT:
    case EMR_CREATEDIBPATTERNBRUSHPT:
    case EMR_CREATEMONOBRUSH:
    case EMR_EXTCREATEFONTINDIRECTW:
    case EMR_CREATEPALETTE:
    case EMR_SELECTPALETTE:
    case EMR_SETPALETTEENTRIES:
    case EMR_RESIZEPALETTE:
    case EMR_SELECTOBJECT:
    case EMR_DELETEOBJECT: objectRecord(rec); return;

    // Clipping
    case EMR_INTERSECTCLIPRECT:
    case EMR_EXCLUDECLIPRECT:
    case EMR_EXTSELECTCLIPRGN:
    case EMR_OFFSETCLIPRGN:
    case EMR_SELECTCLIPPATH: clipRecord(rec); return;

    // Paths
    case EMR_BEGINPATH:
    case EMR_ENDPATH:
    case EMR_ABORTPATH:
    case EMR_CLOSEFIGURE:
    case EMR_FILLPATH:
    case EMR_STROKEPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_WIDENPATH: pathRecord(rec); return;

    // Shapes
    case EMR_RECTANGLE:
    case EMR_ROUNDRECT:
    case EMR_ELLIPSE:
    case EMR_ANGLEARC:
    case EMR_LINETO:
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16:
    case EMR_SETPIXELV: shapeRecord(rec); return;
    case EMR_ARC:
    case EMR_ARCTO:
    case EMR_CHORD:
    case EMR_PIE: arcRecord(rec); return;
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

    // Regions drawn with a brush
    case EMR_FILLRGN:
    case EMR_FRAMERGN:
    case EMR_PAINTRGN:
    case EMR_INVERTRGN: regionRecord(rec); return;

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

} // namespace playback

void EmfPlayer::play(QPainter& painter, const QRectF& target)
{
    stats_ = PlaybackStats{};
    playback::Playback playback(bytes_, painter, target, stats_);
    readingMetafile([&] { playback.run(); });
    static const bool debug = qEnvironmentVariableIntValue("TABULO_EMF_DEBUG") != 0;
    if (debug) {
        std::fprintf(stderr, "tabulo emf: %zu bytes\n", size_t(bytes_.size()));
        for (const auto& [type, count] : stats_.records) {
            const char* name = recordName(type);
            const auto skipped = stats_.skipped.find(type);
            std::fprintf(stderr, "  %-28s %8d%s\n", name ? name : ("EMR_" + std::to_string(type)).c_str(), count,
                         skipped != stats_.skipped.end()
                             ? (" (" + std::to_string(skipped->second) + " not drawn)").c_str()
                             : "");
        }
    }
}

} // namespace tabulo::emf
