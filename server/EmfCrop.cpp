#include "EmfCrop.h"

#include <QtEndian>

#include <cmath>
#include <cstdint>

namespace tabulo {

namespace {

constexpr quint32 emrHeader = 1;
constexpr quint32 emrSetWindowExtEx = 9;
constexpr quint32 emrSetWindowOrgEx = 10;
constexpr quint32 emrSetViewportExtEx = 11;
constexpr quint32 emrIntersectClipRect = 30;
constexpr quint32 emrEof = 14;

qint32 readI32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<qint32>(b.constData() + at);
}

quint32 readU32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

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

} // namespace

QByteArray cropEnhancedMetafile(const QByteArray& emf, int left, int top, int width, int height)
{
    // Header fields used: bounds 8, frame 24, bytes 48, records 52, device 72, millimetres 80,
    // micrometres 100 (only in headers of 108 bytes or more).
    if (emf.size() < 88 || width <= 0 || height <= 0 || readU32(emf, 0) != emrHeader)
        return {};
    const quint32 headerSize = readU32(emf, 4);
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > static_cast<quint32>(emf.size()))
        return {};
    const qint64 frameWidth = qint64(readI32(emf, 32)) - readI32(emf, 24) + 1;
    const qint64 frameHeight = qint64(readI32(emf, 36)) - readI32(emf, 28) + 1;
    const qint32 deviceWidth = readI32(emf, 72);
    const qint32 deviceHeight = readI32(emf, 76);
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
    while (at < emf.size()) {
        if (emf.size() - at < 8)
            return {};
        const quint32 type = readU32(emf, at);
        const quint32 size = readU32(emf, at + 4);
        if (size < 8 || size % 4 != 0 || size > static_cast<quint64>(emf.size() - at))
            return {};
        QByteArray record = emf.mid(at, size);
        at += size;
        if (type == emrSetWindowExtEx && size >= 16 && readI32(record, 8) != 0 && readI32(record, 12) != 0) {
            windowExtX = std::abs(readI32(record, 8));
            windowExtY = std::abs(readI32(record, 12));
        } else if (type == emrSetViewportExtEx && size >= 16 && readI32(record, 8) != 0 && readI32(record, 12) != 0) {
            viewportExtX = std::abs(readI32(record, 8));
            viewportExtY = std::abs(readI32(record, 12));
        }
        if (type == emrSetWindowOrgEx && size >= 16) {
            const double unitsX = pixelsPerUnitX * windowExtX / viewportExtX;
            const double unitsY = pixelsPerUnitY * windowExtY / viewportExtY;
            const qint32 originX = readI32(record, 8) + qint32(std::lround(left * unitsX));
            const qint32 originY = readI32(record, 12) + qint32(std::lround(top * unitsY));
            writeI32(record, 8, originX);
            writeI32(record, 12, originY);
            out.append(record);
            ++records;
            if (!movedOrigin) {
                // Everything after draws relative to this origin; outside the part is cut.
                QByteArray clip;
                appendI32(clip, qint32(emrIntersectClipRect));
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
        if (type == emrEof)
            break;
    }
    if (!movedOrigin)
        return {};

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
    writeI32(out, 80, width / 100);
    writeI32(out, 84, height / 100);
    if (headerSize >= 108) {
        writeI32(out, 100, width * 10);
        writeI32(out, 104, height * 10);
    }
    return out;
}

} // namespace tabulo
