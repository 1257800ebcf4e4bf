// The device context's mapping (map mode, window and viewport, world transform) and the
// records that set it and the rest of its state.

#include "platform/emf/EmfPlayback.h"

#include <cmath>
#include <cstdlib>

namespace tabulo::emf::playback {

// Maps logical page coordinates to device pixels by subtracting the window origin, scaling by the
// map mode, then adding the viewport origin. Metric and English modes scale by the reference
// device's pixels per millimetre and negate y, so y grows upward. For example, MM_LOMETRIC's unit
// is 0.1 mm, so at 4 px per mm sx is 0.4 and sy is -0.4.
QTransform Playback::pageTransform() const
{
    const EmfHeader& h = reader_.header();
    const double pxPerMmX = double(h.devicePxX) / h.deviceMmX;
    const double pxPerMmY = double(h.devicePxY) / h.deviceMmY;
    double sx = 1, sy = 1;
    switch (dc_.mapMode) {
    case MM_LOMETRIC:
        sx = pxPerMmX * 0.1;
        sy = -pxPerMmY * 0.1;
        break;
    case MM_HIMETRIC:
        sx = pxPerMmX * 0.01;
        sy = -pxPerMmY * 0.01;
        break;
    case MM_LOENGLISH:
        sx = pxPerMmX * 0.254;
        sy = -pxPerMmY * 0.254;
        break;
    case MM_HIENGLISH:
        sx = pxPerMmX * 0.0254;
        sy = -pxPerMmY * 0.0254;
        break;
    case MM_TWIPS:
        sx = pxPerMmX * 25.4 / 1440;
        sy = -pxPerMmY * 25.4 / 1440;
        break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        // The scale is the viewport extent over the window extent, so a viewport of 200 against a
        // window of 100 gives 2; a zero window extent falls back to 1.
        sx = dc_.windowExt.width() != 0 ? dc_.viewportExt.width() / dc_.windowExt.width() : 1;
        sy = dc_.windowExt.height() != 0 ? dc_.viewportExt.height() / dc_.windowExt.height() : 1;
        break;
    default: break; // MM_TEXT
    }
    // QTransform applies the left factor first, so points are shifted by the window origin before
    // scaling and by the viewport origin after.
    return QTransform::fromTranslate(-dc_.windowOrg.x(), -dc_.windowOrg.y()) * QTransform::fromScale(sx, sy)
        * QTransform::fromTranslate(dc_.viewportOrg.x(), dc_.viewportOrg.y());
}

// The square root of the absolute determinant is the mean linear scale. Scales of 2 and 8 give 4,
// and a rotation or mirror leaves it unchanged.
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
    // Takes the smaller absolute scale for both axes and keeps each axis's sign. A 100x100 window
    // with a 300x200 viewport gives sx 3 and sy 2, so the viewport width becomes 200.
    if (std::abs(sx) > std::abs(sy))
        dc_.viewportExt.setWidth(dc_.windowExt.width() * std::abs(sy) * (sx < 0 ? -1 : 1));
    else if (std::abs(sy) > std::abs(sx))
        dc_.viewportExt.setHeight(dc_.windowExt.height() * std::abs(sx) * (sy < 0 ? -1 : 1));
}

void Playback::mappingRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    switch (rec.type) {
    case EMR_SETMAPMODE: {
        const uint32_t mode = r.u32(8);
        // A mode outside the known range leaves the current mode in place.
        if (mode >= MM_TEXT && mode <= MM_ANISOTROPIC) {
            dc_.mapMode = mode;
            fixIsotropic();
        }
        return;
    }
    case EMR_SETWINDOWEXTEX:
        // Extents only count in the two scalable modes, and a zero extent is refused, so extents
        // set here stay nonzero.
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
        // Each axis is multiplied by its numerator over its denominator. xn 1 and xd 2 halve the
        // width, and any zero term drops the record.
        if (xd == 0 || yd == 0 || xn == 0 || yn == 0 || (dc_.mapMode != MM_ISOTROPIC && dc_.mapMode != MM_ANISOTROPIC))
            return;
        QSizeF& ext = rec.type == EMR_SCALEVIEWPORTEXTEX ? dc_.viewportExt : dc_.windowExt;
        ext = QSizeF(ext.width() * xn / xd, ext.height() * yn / yd);
        fixIsotropic();
        return;
    }
    case EMR_SETWORLDTRANSFORM: {
        const QTransform t = readXform(r, 8);
        // Only a finite, invertible transform replaces the world transform; otherwise the previous
        // one stays.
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
        // Left-multiplying puts t before the current world transform, so t acts on points first.
        case MWT_LEFTMULTIPLY: next = t * dc_.world; break;
        case MWT_RIGHTMULTIPLY: next = dc_.world * t; break;
        case MWT_SET: next = t; break;
        default: return;
        }
        if (finite(next) && next.isInvertible())
            dc_.world = next;
        return;
    }
    default: skip(rec.type); return;
    }
}

void Playback::stateRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    switch (rec.type) {
    case EMR_SAVEDC:
        // Beyond 100000 saved states further saves are dropped, which also shifts what later
        // relative restores reach.
        if (saved_.size() < 100000)
            saved_.push_back(dc_);
        return;
    case EMR_RESTOREDC: {
        // A negative n counts back from the newest save, and a positive n is a 1-based absolute
        // level. With three saves, n = -1 restores saved_[2] and n = 2 restores saved_[1]; either
        // way that entry and everything after it are discarded.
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
        // The restored state may clip differently, so the painter's clip is rebuilt on the next
        // applyClip.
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
        // Limits below 1, of a million or more, or non-finite are ignored.
        if (std::isfinite(limit) && limit >= 1 && limit < 1e6)
            dc_.miterLimit = limit;
        return;
    }
    case EMR_SETBRUSHORGEX: dc_.brushOrg = QPointF(r.i32(8), r.i32(12)); return;
    case EMR_MOVETOEX:
        // The current point stays in logical units, while path_ holds device coordinates, so the
        // point is mapped before it joins an open path.
        dc_.current = QPointF(r.i32(8), r.i32(12));
        if (inPath_)
            path_.moveTo(toDevice().map(dc_.current));
        return;
    default: skip(rec.type); return;
    }
}

} // namespace tabulo::emf::playback
