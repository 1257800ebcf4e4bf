#include "platform/ClipboardDib.h"

#include "platform/Metafile.h"
#include "platform/emf/EmfDib.h"
#include "platform/emf/EmfReader.h"

namespace tabulo {

namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

// Where the pixels start: after the header, the masks a plain info header keeps outside it,
// and the colour table.
std::size_t pixelOffset(const emf::ByteView& dib)
{
    // The old 12-byte core header keeps its fields elsewhere; the office never writes one.
    const std::uint32_t headerSize = dib.u32(0);
    if (headerSize < kInfoHeaderSize || headerSize > dib.size())
        throw MetafileError("The clipboard's bitmap has no valid header");
    const int bits = dib.u16(14);
    const std::uint32_t compression = dib.u32(16);
    const std::uint32_t coloursUsed = dib.u32(32);
    std::size_t offset = headerSize;
    if (headerSize == kInfoHeaderSize && compression == kBitFields)
        offset += 12;
    else if (headerSize == kInfoHeaderSize && compression == kAlphaBitFields)
        offset += 16;
    const std::size_t colours = coloursUsed != 0 ? coloursUsed : (bits <= 8 ? std::size_t(1) << bits : 0);
    if (colours > dib.size())
        throw MetafileError("The clipboard's bitmap ends inside its colour table");
    if (colours > 256 && bits <= 8)
        throw MetafileError("The clipboard's bitmap has a colour table larger than its pixels can use");
    offset += colours * 4;
    if (offset > dib.size())
        throw MetafileError("The clipboard's bitmap ends inside its colour table");
    return offset;
}

} // namespace

QImage ImageFromClipboardDib(const QByteArray& dib)
{
    const emf::ByteView bytes(dib.constData(), std::size_t(dib.size()));
    const std::size_t offset = pixelOffset(bytes);
    return emf::decodeDib(emf::ByteView(dib.constData(), offset),
                          emf::ByteView(dib.constData() + offset, std::size_t(dib.size()) - offset));
}

} // namespace tabulo
