/*
 * Makes pictures at the depths the writers take, guards their size against a memory limit and
 * writes their rows in device-independent layout. Both the sized constructor and convertedTo go
 * through formatForDepth, so only depths 32, 24, 16, 8, 4 and 1 are accepted there. checkedImage
 * turns a failed allocation or conversion into BitmapError. Palette depths share Qt's 8-bit
 * indexed format, and 4 bits is told apart only by bitsPerPixel_ and the sixteen-colour table. The
 * constructors here do not call CheckPictureMemory, so a caller checks before asking for a
 * picture.
 */
#include "platform/Bitmap.h"

#include "platform/PixelPool.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace tabulo {

namespace {

QImage::Format formatForDepth(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 32: return QImage::Format_RGB32;
    case 24: return QImage::Format_RGB888;
    case 16: return QImage::Format_RGB555;
    case 8:
    // A 4-bit picture is held one index per byte in an 8-bit image; dibRow packs the indices two
    // to a byte.
    case 4: return QImage::Format_Indexed8;
    case 1: return QImage::Format_Mono;
    default: throw BitmapError("Unsupported bits per pixel: " + std::to_string(bitsPerPixel));
    }
}

// The 16 colours of the classic 4-bit palette, the one a 16-colour display would give.
QVector<QRgb> sixteenColours()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QImage checkedImage(QImage image)
{
    if (image.isNull())
        throw BitmapError("Out of memory for a picture");
    return image;
}

// 0 means no limit has been set and the machine default applies. The value is atomic, so any
// thread may set or read it.
std::atomic<std::int64_t> memoryLimit{0};

std::int64_t defaultMemoryLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::int64_t(1) << 30;
    return std::int64_t(pages) * pageSize / 4;
}

QString mebibytes(long double bytes)
{
    // Rounds up, so 1.2 MiB is shown as 2.
    return QString::number(double(std::ceil(bytes / 1048576.0L)), 'f', 0);
}

} // namespace

std::int64_t PictureMemoryLimit()
{
    const std::int64_t set = memoryLimit.load();
    if (set > 0)
        return set;
    static const std::int64_t machine = defaultMemoryLimit();
    return machine;
}

void SetPictureMemoryLimit(std::int64_t bytes)
{
    // Zero or a negative value stores 0, which restores the machine default.
    memoryLimit.store(bytes > 0 ? bytes : 0);
}

void CheckPictureMemory(std::int64_t width, std::int64_t height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0)
        return;
    const std::int64_t limit = PictureMemoryLimit();
    // Rows are padded to 4 bytes; dividing first keeps the product from overflowing.
    const std::int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    // With floor division this holds exactly when rowBytes * height <= limit, so the test is exact
    // without forming the product.
    if (rowBytes <= limit / height)
        return;
    const long double needed = static_cast<long double>(rowBytes) * static_cast<long double>(height);
    throw BitmapError(QStringLiteral("The picture would be %1 x %2 pixels and need %3 MiB of memory, more than "
                                     "the %4 MiB a picture may take; choose a smaller scale")
                          .arg(width)
                          .arg(height)
                          .arg(mebibytes(needed), mebibytes(static_cast<long double>(limit)))
                          .toStdString());
}

Bitmap::Bitmap(int width, int height, int bitsPerPixel) : bitsPerPixel_(bitsPerPixel)
{
    if (width < 0 || height < 0)
        throw BitmapError("Negative picture size");
    // The depth is looked up before the empty case, so an unsupported depth throws even for a
    // zero-sized picture.
    const QImage::Format format = formatForDepth(bitsPerPixel);
    if (width == 0 || height == 0) {
        // An empty picture still knows its depth; QImage cannot hold a zero size.
        return;
    }
    image_ = checkedImage(PooledImage(width, height, format));
    if (bitsPerPixel == 4) {
        image_.setColorTable(sixteenColours());
        // Index 15 is white in the sixteen-colour table, as 255 is in the grey ramp below and 1 is
        // in the two-entry mono table.
        image_.fill(15);
    } else if (bitsPerPixel == 8) {
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(i, i, i);
        image_.setColorTable(table);
        image_.fill(255);
    } else if (bitsPerPixel == 1) {
        image_.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        image_.fill(1);
    } else {
        image_.fill(Qt::white);
    }
}

Bitmap::Bitmap(QImage image)
{
    if (image.isNull())
        return;
    int depth = PictureFormatDepth(image.format());
    if (depth == 0) {
        image = checkedImage(image.convertToFormat(QImage::Format_RGB32));
        depth = 32;
    }
    // Reinterpreting leaves the pixels untouched and only drops the meaning of the alpha byte,
    // which dibRow writes as 0 anyway.
    if (depth == 32 && image.format() == QImage::Format_ARGB32)
        image.reinterpretAsFormat(QImage::Format_RGB32);
    image_ = std::move(image);
    bitsPerPixel_ = depth;
}

Bitmap Bitmap::convertedTo(int bitsPerPixel) const
{
    Bitmap result;
    result.bitsPerPixel_ = bitsPerPixel;
    const QImage::Format format = formatForDepth(bitsPerPixel);
    // A null source gives a null result that still reports the requested depth.
    if (image_.isNull())
        return result;
    if (bitsPerPixel == 4) {
        // The sixteen-colour table is given as the target palette, so each pixel maps to one of
        // those colours.
        result.image_ = checkedImage(image_.convertToFormat(format, sixteenColours()));
    } else {
        result.image_ = checkedImage(image_.convertToFormat(format));
    }
    return result;
}

QVector<QRgb> Bitmap::colorTable() const
{
    if (bitsPerPixel_ > 8 || bitsPerPixel_ == 0)
        return {};
    QVector<QRgb> table = image_.colorTable();
    // Pads with black up to 2^D entries, or cuts a longer table, so a 4-bit picture always reports
    // exactly 16 entries.
    table.resize(1 << bitsPerPixel_, qRgb(0, 0, 0));
    return table;
}

QRgb Bitmap::pixel(int x, int y) const
{
    return image_.pixel(x, y);
}

std::int64_t Bitmap::dibRowSize() const
{
    return ((std::int64_t(width()) * bitsPerPixel_ + 31) / 32) * 4;
}

void Bitmap::dibRow(int y, std::uint8_t* out) const
{
    const int w = width();
    const std::int64_t rowSize = dibRowSize();
    const uchar* src = image_.constScanLine(y);
    switch (bitsPerPixel_) {
    case 32: {
        const auto* px = reinterpret_cast<const QRgb*>(src);
        for (int x = 0; x < w; ++x) {
            out[4 * x] = std::uint8_t(qBlue(px[x]));
            out[4 * x + 1] = std::uint8_t(qGreen(px[x]));
            out[4 * x + 2] = std::uint8_t(qRed(px[x]));
            out[4 * x + 3] = 0;
        }
        return;
    }
    case 24: {
        std::uint8_t* o = out;
        for (int x = 0; x < w; ++x, src += 3, o += 3) {
            o[0] = src[2];
            o[1] = src[1];
            o[2] = src[0];
        }
        std::memset(o, 0, std::size_t(rowSize - 3 * std::int64_t(w)));
        return;
    }
    case 16: {
        // Qt's RGB555 is the same 0RRRRRGGGGGBBBBB word, stored in host (little-endian) order.
        std::memcpy(out, src, std::size_t(2) * std::size_t(w));
        std::memset(out + 2 * std::int64_t(w), 0, std::size_t(rowSize - 2 * std::int64_t(w)));
        return;
    }
    case 8:
        std::memcpy(out, src, std::size_t(w));
        std::memset(out + w, 0, std::size_t(rowSize - w));
        return;
    case 4: {
        std::memset(out, 0, std::size_t(rowSize));
        for (int x = 0; x < w; ++x)
            out[x / 2] |= std::uint8_t((src[x] & 0x0F) << ((x % 2) ? 0 : 4));
        return;
    }
    case 1: {
        const std::int64_t bytes = (std::int64_t(w) + 7) / 8;
        std::memcpy(out, src, std::size_t(bytes));
        if (w % 8)
            out[bytes - 1] &= std::uint8_t(0xFF << (8 - w % 8));
        std::memset(out + bytes, 0, std::size_t(rowSize - bytes));
        return;
    }
    default: return;
    }
}

} // namespace tabulo
