#include "platform/ClipboardDib.h"

#include "formats/EmfRecordTypes.h"
#include "platform/Metafile.h"
#include "platform/emf/EmfDib.h"
#include "platform/emf/EmfReader.h"

namespace tabulo {

namespace {

// Where the pixels start: after the header, the masks a plain info header keeps outside it,
// and the colour table.
std::size_t pixelOffset(const ByteReader& dib)
{
    // The old 12-byte core header keeps its fields elsewhere; the office never writes one.
    const std::uint32_t headerSize = dib.u32(0);
    if (headerSize < emf::BITMAPINFOHEADER_SIZE || headerSize > dib.size())
        throw MetafileError("The clipboard's bitmap has no valid header");
    const int bits = dib.u16(14);
    const std::uint32_t compression = dib.u32(16);
    const std::uint32_t coloursUsed = dib.u32(32);
    std::size_t offset = headerSize;
    if (headerSize == emf::BITMAPINFOHEADER_SIZE && compression == emf::BI_BITFIELDS)
        offset += 12;
    else if (headerSize == emf::BITMAPINFOHEADER_SIZE && compression == emf::BI_ALPHABITFIELDS)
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
    return emf::readingMetafile([&] {
        const ByteReader bytes(dib);
        const std::size_t offset = pixelOffset(bytes);
        return emf::decodeDib(bytes.sub(0, offset), bytes.sub(offset, bytes.size() - offset));
    });
}

} // namespace tabulo
