#include "server/EmfBands.h"

#include "formats/EmfRecordTypes.h"
#include "platform/Metafile.h"
#include "platform/emf/EmfReader.h"

#include <cmath>
#include <cstring>
#include <string>

namespace tabulo {

namespace {

void putU32(QByteArray& bytes, qsizetype offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

void putI32(QByteArray& bytes, qsizetype offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

void appendRecord(QByteArray& out, uint32_t type, std::initializer_list<int32_t> params)
{
    const qsizetype at = out.size();
    out.resize(at + 8 + 4 * static_cast<qsizetype>(params.size()));
    putU32(out, at, type);
    putU32(out, at + 4, static_cast<uint32_t>(8 + 4 * params.size()));
    qsizetype p = at + 8;
    for (int32_t v : params) {
        putI32(out, p, v);
        p += 4;
    }
}

bool isEmfPlusComment(const emf::EmfRecord& r)
{
    return r.type == emf::EMR_GDICOMMENT && r.data.size() >= 16 && r.data.u32(12) == emf::EMR_COMMENT_EMFPLUS;
}

} // namespace

QByteArray composeEmfBands(const std::vector<EmfBand>& bands, int width, int height)
{
    if (bands.empty())
        throw MetafileError("No pieces to join into one metafile.");
    if (bands.size() == 1 && bands.front().offsetX == 0 && bands.front().offsetY == 0)
        return bands.front().emf;

    const QByteArray& first = bands.front().emf;
    const emf::EmfHeader firstHeader = emf::EmfReader(first).header();
    const uint32_t headerSize = ByteReader(first).u32(4);
    QByteArray out = first.left(headerSize);

    uint32_t records = 1; // the header
    uint16_t handles = firstHeader.handles;
    int32_t boundsRight = 0, boundsBottom = 0;
    // Reference-device pixels per 1/100 mm, to widen the bounds the way the pieces have them.
    const double pxPerUnitX = firstHeader.deviceMmX > 0 ? firstHeader.devicePxX / (firstHeader.deviceMmX * 100.0) : 0;
    const double pxPerUnitY = firstHeader.deviceMmY > 0 ? firstHeader.devicePxY / (firstHeader.deviceMmY * 100.0) : 0;

    for (std::size_t b = 0; b < bands.size(); ++b) {
        const EmfBand& band = bands[b];
        emf::EmfReader reader(band.emf);
        const emf::EmfHeader& h = reader.header();
        handles = std::max(handles, h.handles);
        boundsRight = std::max<int32_t>(boundsRight,
                                        h.boundsRight + static_cast<int32_t>(std::lround(band.offsetX * pxPerUnitX)));
        boundsBottom = std::max<int32_t>(boundsBottom,
                                         h.boundsBottom + static_cast<int32_t>(std::lround(band.offsetY * pxPerUnitY)));

        appendRecord(out, emf::EMR_SAVEDC, {});
        // A piece that never sets its window origin draws from 0,0: give it its offset.
        appendRecord(out, emf::EMR_SETWINDOWORGEX, {-band.offsetX, -band.offsetY});
        records += 2;
        int depth = 0; // saves the piece left open, undone after it
        emf::EmfRecord r;
        bool atHeader = true;
        while (reader.next(r)) {
            if (atHeader) { // the header
                atHeader = false;
                continue;
            }
            if (r.type == emf::EMR_EOF)
                break;
            // The plain records carry the picture; repeating the dual-mode stream's header
            // and end for every piece would end it early for readers that follow it.
            if (b > 0 && isEmfPlusComment(r))
                continue;
            const qsizetype at = out.size();
            out.append(r.data.data(), static_cast<qsizetype>(r.data.size()));
            ++records;
            if (r.type == emf::EMR_SETWINDOWORGEX && r.data.size() >= 16) {
                putI32(out, at + 8, r.data.i32(8) - band.offsetX);
                putI32(out, at + 12, r.data.i32(12) - band.offsetY);
            } else if (r.type == emf::EMR_SAVEDC) {
                ++depth;
            } else if (r.type == emf::EMR_RESTOREDC && r.data.size() >= 12) {
                const int32_t level = r.data.i32(8);
                if (level < 0) {
                    depth = std::max(0, depth + level);
                } else {
                    // Absolute levels count from the file's start: ours sits below them.
                    putI32(out, at + 8, level + 1);
                    depth = std::max(0, level - 1);
                }
            }
        }
        appendRecord(out, emf::EMR_RESTOREDC, {-(depth + 1)});
        ++records;
    }

    // EOF: no palette entries, offset to them 16, and the size again at the end.
    appendRecord(out, emf::EMR_EOF, {0, 16, 20});
    ++records;

    putI32(out, 8, 0);
    putI32(out, 12, 0);
    putI32(out, 16, std::max(boundsRight, static_cast<int32_t>(std::lround((width - 1) * pxPerUnitX))));
    putI32(out, 20, std::max(boundsBottom, static_cast<int32_t>(std::lround((height - 1) * pxPerUnitY))));
    putI32(out, 24, 0);
    putI32(out, 28, 0);
    putI32(out, 32, width - 1);
    putI32(out, 36, height - 1);
    putU32(out, 48, static_cast<uint32_t>(out.size()));
    putU32(out, 52, records);
    putU32(out, 68, 0); // palette entries: the EOF above carries none
    const uint16_t h16 = handles;
    std::memcpy(out.data() + 56, &h16, 2);
    return out;
}

} // namespace tabulo
