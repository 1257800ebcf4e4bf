// Graphics objects: the records that create, select and delete pens, brushes, fonts and
// palettes, and the stock objects a handle may name instead.

#include "platform/emf/EmfPlayback.h"

#include "platform/emf/EmfDib.h"

namespace tabulo::emf::playback {

// Each creating record builds a Pen, Brush, Font or Palette and stores it under the handle at
// offset 8; selecting copies an object into dc_, and deleting empties its slot.
void Playback::objectRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    switch (rec.type) {
    case EMR_CREATEPEN: {
        Pen p;
        p.style = r.u32(12);
        // The plain pen's width is read signed from 16; the extended pen's width is read unsigned
        // from 32.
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
        // A null brush on an extended pen makes it draw nothing: only the style bits become
        // PS_NULL, and the end-cap, join and type bits are kept.
        if (brushStyle == BS_NULL)
            p.style = (p.style & ~uint32_t(PS_STYLE_MASK)) | PS_NULL;
        const uint32_t entries = r.u32(48);
        // User dash lengths are read only for PS_USERSTYLE. The whole declared array is checked,
        // but at most 64 entries are kept, so 100 entries keep the first 64.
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
        // Any other style, solid included, keeps Brush's default kind; the colour and hatch are
        // stored either way.
        if (style == BS_NULL)
            b.kind = Brush::Null;
        else if (style == BS_HATCHED)
            b.kind = Brush::Hatched;
        createObject(r.u32(8), b);
        return;
    }
    case EMR_CREATEDIBPATTERNBRUSHPT: createObject(r.u32(8), patternBrush(r, false)); return;
    case EMR_CREATEMONOBRUSH: createObject(r.u32(8), patternBrush(r, true)); return;
    case EMR_EXTCREATEFONTINDIRECTW: {
        Font f;
        f.height = r.i32(12);
        f.width = r.i32(16);
        f.escapement = r.i32(20);
        f.orientation = r.i32(24);
        f.weight = r.i32(28);
        // The italic, underline and strike-out bytes count as set when they are non-zero.
        f.italic = r.u8(32) != 0;
        f.underline = r.u8(33) != 0;
        f.strikeOut = r.u8(34) != 0;
        f.charSet = r.u8(35);
        QString face;
        // The face name is at most 32 UTF-16 units from offset 40 and stops at the first zero; a
        // name that fills all 32 units is taken whole.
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
        // The count is 16-bit, so there are at most 65535 entries, and require covers all of them
        // before the loop.
        const uint16_t n = r.u16(14);
        r.require(16, size_t(n) * 4);
        for (uint16_t i = 0; i < n; ++i)
            p.entries.emplace_back(r.u8(16 + i * 4u), r.u8(17 + i * 4u), r.u8(18 + i * 4u));
        createObject(r.u32(8), p);
        return;
    }
    case EMR_SELECTPALETTE: selectObject(r.u32(8)); return;
    case EMR_SETPALETTEENTRIES:
    case EMR_RESIZEPALETTE: return; // palettes only matter on palette devices
    case EMR_SELECTOBJECT: selectObject(r.u32(8)); return;
    case EMR_DELETEOBJECT: {
        const uint32_t h = r.u32(8);
        // An unknown or stock handle is out of range and ignored; a cleared slot holds monostate,
        // which selectObject later skips.
        if (h < objects_.size())
            objects_[h] = std::monostate{};
        return;
    }
    default: skip(rec.type); return;
    }
}

void Playback::createObject(uint32_t handle, GdiObject object)
{
    // The kMaxObjects bound limits how far objects_ can grow for one record.
    if (handle == 0 || handle >= kMaxObjects)
        return; // handle 0 is reserved; GDI would refuse the object
    if (handle >= objects_.size())
        objects_.resize(handle + 1);
    objects_[handle] = std::move(object);
}

void Playback::stockObject(uint32_t index)
{
    // Each stock index replaces one of pen, brush, font or palette in dc_ with a fresh object
    // carrying the stock colour or face.
    Brush brush;
    Pen pen;
    switch (index) {
    case WHITE_BRUSH:
        brush.color = Qt::white;
        dc_.brush = brush;
        break;
    case LTGRAY_BRUSH:
        brush.color = QColor(192, 192, 192);
        dc_.brush = brush;
        break;
    case GRAY_BRUSH:
        brush.color = QColor(128, 128, 128);
        dc_.brush = brush;
        break;
    case DKGRAY_BRUSH:
        brush.color = QColor(64, 64, 64);
        dc_.brush = brush;
        break;
    case BLACK_BRUSH:
        brush.color = Qt::black;
        dc_.brush = brush;
        break;
    case NULL_BRUSH:
        brush.kind = Brush::Null;
        dc_.brush = brush;
        break;
    case WHITE_PEN:
        pen.color = Qt::white;
        dc_.pen = pen;
        break;
    case BLACK_PEN:
        pen.color = Qt::black;
        dc_.pen = pen;
        break;
    case NULL_PEN:
        pen.style = PS_NULL;
        dc_.pen = pen;
        break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: {
        Font f;
        f.height = 16;
        f.face = QStringLiteral("Liberation Mono");
        dc_.font = f;
        break;
    }
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case DEFAULT_GUI_FONT: {
        Font f;
        f.height = index == DEFAULT_GUI_FONT ? -11 : 16;
        f.weight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
        f.face = QStringLiteral("Liberation Sans");
        dc_.font = f;
        break;
    }
    case DEFAULT_PALETTE: dc_.palette = Palette{}; break;
    case DC_BRUSH:
        brush.color = Qt::white;
        dc_.brush = brush;
        break; // its default colour
    case DC_PEN:
        pen.color = Qt::black;
        dc_.pen = pen;
        break; // its default colour
    // An unknown stock index is reported to skip as a SELECTOBJECT record.
    default: skip(EMR_SELECTOBJECT); break;
    }
}

void Playback::selectObject(uint32_t handle)
{
    // The stock bit is tested first, so stock handles never index objects_.
    if (handle & ENHMETA_STOCK_OBJECT) {
        stockObject(handle & ~ENHMETA_STOCK_OBJECT);
        return;
    }
    // An out-of-range handle leaves dc_ unchanged, and so does an empty slot, since it matches
    // none of the four types.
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
    const uint32_t offBmi = r.u32(16), cbBmi = r.u32(20), offBits = r.u32(24), cbBits = r.u32(28);
    Brush b;
    b.kind = Brush::Pattern;
    b.monochrome = mono;
    // The header and the bits are cut out as sub-readers by their own offsets and sizes; a
    // monochrome pattern is coloured later in makeBrush from the text and background colours.
    b.pattern = decodeDib(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits));
    return b;
}

} // namespace tabulo::emf::playback
