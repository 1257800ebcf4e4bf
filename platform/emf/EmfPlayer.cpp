#include "platform/emf/EmfPlayer.h"
#include "platform/emf/EmfPlayback.h"

#include "platform/Metafile.h"
#include "platform/emf/EmfDib.h"
#include "platform/emf/EmfReader.h"
#include "formats/EmfRecordTypes.h"
#include "platform/emf/EmfState.h"
#include "platform/emf/EmfSymbolFont.h"
#include "platform/emf/EmfText.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QtMath>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
        dispatch(rec);
    }
}


// ---- text -------------------------------------------------------------------------------

void Playback::textRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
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
    run.glyphIndices = (options & ETO_GLYPH_INDEX) != 0;
    run.latin1 = !wide;
    // Codes of the Symbol face are no Unicode: the server hands a bullet typed in it over as
    // U+F0B7, which no installed font draws, and draws it itself as the bullet it stands for.
    if (!run.glyphIndices && isSymbolEncodedFace(dc_.font.face))
        decodeSymbolText(run.units);
    // Wingdings in its symbol set, as files written by Excel carry it: the office draws its
    // bullets with the symbol face it ships (a square for 0xA7, an arrowhead for 0xD8), where
    // the codes themselves would be a box or a "§".
    bool wingdings = false;
    if (!run.glyphIndices && isWingdingsEncodedFont(dc_.font.face, dc_.font.charSet))
        wingdings = decodeWingdingsText(run.units);
    const bool pdy = (options & ETO_PDY) != 0;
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

    const bool updateCp = (dc_.textAlign & TA_UPDATECP) != 0;
    run.reference = updateCp ? dc_.current : reference;
    run.align = dc_.textAlign;
    run.color = dc_.textColor;
    run.opaqueBackground = dc_.bkMode == OPAQUE;
    run.background = dc_.bkColor;
    run.font = dc_.font;
    if (wingdings)
        run.font.face = QString::fromUtf16(kSymbolFallbackFace);
    run.toDevice = toDevice();
    run.opaqueRect = (options & ETO_OPAQUE) && !(options & ETO_NO_RECT) ? rect : QRectF();
    run.clipRect = (options & ETO_CLIPPED) && !(options & ETO_NO_RECT) ? rect : QRectF();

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
    const ByteReader& r = rec.data;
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
        if (mode >= MM_TEXT && mode <= MM_ANISOTROPIC) {
            dc_.mapMode = mode;
            fixIsotropic();
        }
        return;
    }
    case EMR_SETWINDOWEXTEX:
        if (dc_.mapMode == MM_ISOTROPIC || dc_.mapMode == MM_ANISOTROPIC) {
            const QSizeF ext(r.i32(8), r.i32(12));
            if (ext.width() != 0 && ext.height() != 0) {
                dc_.windowExt = ext;
                fixIsotropic();
            }
        }
        return;
    case EMR_SETVIEWPORTEXTEX:
        if (dc_.mapMode == MM_ISOTROPIC || dc_.mapMode == MM_ANISOTROPIC) {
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
        if (xd == 0 || yd == 0 || xn == 0 || yn == 0 || (dc_.mapMode != MM_ISOTROPIC && dc_.mapMode != MM_ANISOTROPIC))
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
        case MWT_IDENTITY: next = QTransform(); break;
        case MWT_LEFTMULTIPLY: next = t * dc_.world; break;
        case MWT_RIGHTMULTIPLY: next = dc_.world * t; break;
        case MWT_SET: next = t; break;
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
        if (brushStyle == BS_NULL)
            p.style = (p.style & ~uint32_t(PS_STYLE_MASK)) | PS_NULL;
        const uint32_t entries = r.u32(48);
        if ((p.style & PS_STYLE_MASK) == PS_USERSTYLE) {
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
        if (style == BS_NULL)
            b.kind = Brush::Null;
        else if (style == BS_HATCHED)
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
            switch (type & PT_TYPE_MASK) {
            case PT_MOVETO: p.moveTo(pts[i]); break;
            case PT_BEZIERTO:
                if (i + 2 < n) {
                    p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
                    i += 2;
                }
                break;
            default: p.lineTo(pts[i]); break;
            }
            if (r.u8(typesAt + std::min(i, n - 1)) & PT_CLOSEFIGURE)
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
            std::fprintf(stderr, "  %-28s %8d%s\n", name ? name : ("EMR_" + std::to_string(type)).c_str(),
                         count,
                         skipped != stats_.skipped.end()
                             ? (" (" + std::to_string(skipped->second) + " not drawn)").c_str()
                             : "");
        }
    }
}

} // namespace tabulo::emf
