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

} // namespace tabulo::emf::playback
