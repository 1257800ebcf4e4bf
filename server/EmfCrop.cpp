/*
 * Cuts a rectangle out of an enhanced metafile without redrawing it. The original header is
 * checked, then every record is copied unchanged except window-origin records, which are shifted
 * by the cut's top-left corner. The first shifted origin is followed by an inserted clip
 * rectangle, so nothing outside the part is drawn. After the copy, the header's bounds, frame,
 * size, record count and reference sizes are rewritten to describe only the part. Any malformed
 * input gives an empty result rather than a partial picture.
 */
#include "server/EmfCrop.h"

#include "formats/ByteReader.h"
#include "formats/EmfRecordTypes.h"

#include <QtEndian>

#include <cmath>
#include <cstdint>

namespace tabulo {

namespace {

void writeI32(QByteArray& b, qsizetype at, qint32 v)
{
    qToLittleEndian<qint32>(v, b.data() + at);
}

void appendI32(QByteArray& b, qint32 v)
{
    char bytes[4];
    qToLittleEndian<qint32>(v, bytes);
    b.append(bytes, 4);
}

QByteArray crop(const QByteArray& emf, int left, int top, int width, int height)
{
    const ByteReader bytes(emf);
    // Header fields used: bounds 8, frame 24, bytes 48, records 52, device 72, millimetres 80,
    // micrometres 100 (only in headers of 108 bytes or more).
    if (emf.size() < 88 || width <= 0 || height <= 0 || bytes.u32(0) != emf::EMR_HEADER)
        return {};
    // The header must be whole 4-byte words, reach every field read later, and fit inside the
    // bytes, or later offsets would misread records.
    const quint32 headerSize = bytes.u32(4);
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > static_cast<quint32>(emf.size()))
        return {};
    // Frame edges are inclusive: a frame from 0 to 999 is 1000 units wide.
    const qint64 frameWidth = qint64(bytes.i32(32)) - bytes.i32(24) + 1;
    const qint64 frameHeight = qint64(bytes.i32(36)) - bytes.i32(28) + 1;
    const qint32 deviceWidth = bytes.i32(72);
    const qint32 deviceHeight = bytes.i32(76);
    if (frameWidth <= 0 || frameHeight <= 0 || deviceWidth <= 0 || deviceHeight <= 0)
        return {};
    // Reference pixels per 1/100 mm, as the picture was made.
    const double pixelsPerUnitX = double(deviceWidth) / double(frameWidth);
    const double pixelsPerUnitY = double(deviceHeight) / double(frameHeight);

    QByteArray out = emf.left(headerSize);
    quint32 records = 1;
    bool movedOrigin = false;
    // Logical units per reference pixel; a picture without extents draws in pixels.
    double windowExtX = 1, windowExtY = 1, viewportExtX = 1, viewportExtY = 1;
    qsizetype at = headerSize;
    // Records are walked by their declared sizes; one below 8, not word-aligned or past the end
    // rejects the whole metafile.
    while (at < emf.size()) {
        if (emf.size() - at < 8)
            return {};
        const quint32 type = bytes.u32(at);
        const quint32 size = bytes.u32(at + 4);
        if (size < 8 || size % 4 != 0 || size > static_cast<quint64>(emf.size() - at))
            return {};
        const ByteReader fields = bytes.sub(at, size);
        QByteArray record = emf.mid(at, size);
        at += size;
        // Extents are taken only when both are nonzero, and as magnitudes, so a flipped axis still
        // converts the offset by size alone.
        if (type == emf::EMR_SETWINDOWEXTEX && size >= 16 && fields.i32(8) != 0 && fields.i32(12) != 0) {
            windowExtX = std::abs(fields.i32(8));
            windowExtY = std::abs(fields.i32(12));
        } else if (type == emf::EMR_SETVIEWPORTEXTEX && size >= 16 && fields.i32(8) != 0 && fields.i32(12) != 0) {
            viewportExtX = std::abs(fields.i32(8));
            viewportExtY = std::abs(fields.i32(12));
        }
        if (type == emf::EMR_SETWINDOWORGEX && size >= 16) {
            // For example, with 0.4 pixels per unit and window and viewport extents equal, left
            // 1000 moves the origin by 400 logical units.
            const double unitsX = pixelsPerUnitX * windowExtX / viewportExtX;
            const double unitsY = pixelsPerUnitY * windowExtY / viewportExtY;
            const qint32 originX = fields.i32(8) + qint32(std::lround(left * unitsX));
            const qint32 originY = fields.i32(12) + qint32(std::lround(top * unitsY));
            writeI32(record, 8, originX);
            writeI32(record, 12, originY);
            out.append(record);
            ++records;
            // Only the first origin gets the clip; later origins are still shifted so their
            // drawing lines up with it.
            if (!movedOrigin) {
                // Everything after draws relative to this origin; outside the part is cut.
                QByteArray clip;
                appendI32(clip, qint32(emf::EMR_INTERSECTCLIPRECT));
                appendI32(clip, 24);
                appendI32(clip, originX);
                appendI32(clip, originY);
                appendI32(clip, originX + qint32(std::lround(width * unitsX)));
                appendI32(clip, originY + qint32(std::lround(height * unitsY)));
                out.append(clip);
                ++records;
            }
            movedOrigin = true;
            continue;
        }
        out.append(record);
        ++records;
        // Copying ends at EOF, so bytes after it are not kept.
        if (type == emf::EMR_EOF)
            break;
    }
    if (!movedOrigin)
        return {};

    // At least one pixel, so a very small part still has a non-empty device size.
    const qint32 pixelsWide = std::max<qint32>(1, qint32(std::lround(width * pixelsPerUnitX)));
    const qint32 pixelsHigh = std::max<qint32>(1, qint32(std::lround(height * pixelsPerUnitY)));
    writeI32(out, 8, 0);
    writeI32(out, 12, 0);
    writeI32(out, 16, pixelsWide - 1);
    writeI32(out, 20, pixelsHigh - 1);
    writeI32(out, 24, 0);
    writeI32(out, 28, 0);
    writeI32(out, 32, width - 1);
    writeI32(out, 36, height - 1);
    writeI32(out, 48, qint32(out.size()));
    writeI32(out, 52, qint32(records));
    writeI32(out, 72, pixelsWide);
    writeI32(out, 76, pixelsHigh);
    // Millimetres truncate (2550 gives 25), while the micrometre fields keep the exact size
    // (25500).
    writeI32(out, 80, width / 100);
    writeI32(out, 84, height / 100);
    if (headerSize >= 108) {
        writeI32(out, 100, width * 10);
        writeI32(out, 104, height * 10);
    }
    return out;
}

} // namespace

QByteArray cropEnhancedMetafile(const QByteArray& emf, int left, int top, int width, int height)
{
    // Every field is asked for before it is read; a read that still runs past the end is a
    // metafile that cannot be cut.
    try {
        // A read past the end surfaces as ByteRangeError, turned into the same empty result as any
        // other rejection.
        return crop(emf, left, top, width, height);
    } catch (const ByteRangeError&) {
        return {};
    }
}

} // namespace tabulo
