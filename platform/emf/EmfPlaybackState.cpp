#include "platform/emf/EmfPlayback.h"

#include "platform/emf/EmfDib.h"

#include <cmath>
#include <cstdlib>

namespace tabulo::emf::playback {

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

} // namespace tabulo::emf::playback
