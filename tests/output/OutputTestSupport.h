#pragma once

#include "SmallTmpfs.h"

#include "output/OutputErrors.h"
#include "platform/Bitmap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tabulo::test {

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline std::uint32_t le32(const QByteArray& b, int at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8
        | std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

inline std::uint16_t le16(const QByteArray& b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

inline std::uint32_t be32(const QByteArray& b, qsizetype at)
{
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16
        | std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// A picture with something different in every row and column: gradients, a few solid
// fills and saturated colours, so that a swapped channel or a flipped row shows.
inline QImage patternImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255) / std::max(1, width - 1), (y * 255) / std::max(1, height - 1),
                                (x + y) % 256));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, width / 3 + 1, height / 4 + 1), QColor(255, 0, 0));
    painter.fillRect(QRect(width / 2, height / 2, width / 4 + 1, height / 4 + 1), QColor(0, 0, 255));
    return image;
}

// Random pixels: a picture that barely compresses.
inline QImage noiseImage(int width, int height, unsigned seed = 7)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return image;
}

// The colour each pixel of the bitmap stands for, whatever its depth.
inline QImage coloursOf(const Bitmap& bitmap)
{
    QImage result(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            result.setPixel(x, y, bitmap.pixel(x, y) | 0xFF000000u);
    return result;
}

// Counts pixels whose colours differ between two pictures of the same size.
inline int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < ca.height(); ++y)
        for (int x = 0; x < ca.width(); ++x)
            count += (ca.pixel(x, y) & 0xFFFFFFu) != (cb.pixel(x, y) & 0xFFFFFFu);
    return count;
}

// Every holder reports a file it cannot create the same way: the name as given made
// absolute, then the system's reason.
template <class Holder>
void expectCannotCreate(Holder& holder, const QString& name, const QString& absoluteName)
{
    try {
        holder.SaveToFile(name);
        ADD_FAILURE() << "no error for " << name.toStdString();
    } catch (const FileCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + absoluteName.toStdString() + "\". No such file or directory");
    }
}

inline bool isCharacterDevice(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace tabulo::test
