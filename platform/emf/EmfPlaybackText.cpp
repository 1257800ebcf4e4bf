// The text records: their code units, advances and options made into a run that the text
// renderer (EmfText.cpp) shapes and draws.

#include "platform/emf/EmfPlayback.h"

#include "platform/emf/EmfSymbolFont.h"

namespace tabulo::emf::playback {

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
            run.units.push_back(wide ? r.u16(offString + size_t(i) * 2) : r.u8(offString + i));
    }
    run.glyphIndices = (options & ETO_GLYPH_INDEX) != 0;
    run.latin1 = !wide;
    // Text in a symbol-encoded face is drawn as the office draws it: recoded to its own
    // symbol face, whatever the machine's fonts answer for the face named.
    const bool recoded = !run.glyphIndices && recodeSymbolText(dc_.font.face, dc_.font.charSet, run.units);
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
    if (recoded)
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

} // namespace tabulo::emf::playback
