#include "platform/Metafile.h"

#include "platform/emf/EmfPlayer.h"
#include "platform/emf/EmfReader.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tabulo {

namespace {

// Rounds a / b to the nearest integer, halves away from zero, as a device-unit conversion
// does; the operands are 64-bit so no frame value can overflow the product.
int64_t mulDivRounded(int64_t value, int64_t numerator, int64_t denominator)
{
    const int64_t product = value * numerator;
    const int64_t half = denominator / 2;
    return product >= 0 ? (product + half) / denominator : -((-product + half) / denominator);
}

int clampToInt(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

} // namespace

Metafile Metafile::fromEmf(QByteArray bytes)
{
    const emf::EmfReader reader(bytes);
    const emf::EmfHeader& h = reader.header();
    Metafile m;
    // The frame is in 0.01 mm; the reference device says how many of its pixels fill how many
    // millimetres, so pixels = frame × px / (mm × 100). The header's micrometre size is not
    // used: players map the frame through whole millimetres, and so does ours.
    const int64_t frameWidth = int64_t(h.frameRight) - h.frameLeft;
    const int64_t frameHeight = int64_t(h.frameBottom) - h.frameTop;
    m.width_ = clampToInt(mulDivRounded(frameWidth, h.devicePxX, int64_t(h.deviceMmX) * 100));
    m.height_ = clampToInt(mulDivRounded(frameHeight, h.devicePxY, int64_t(h.deviceMmY) * 100));
    // the frame is inclusive: one past its right edge is the picture's width
    m.frameWidthHmm_ = clampToInt(frameWidth + 1);
    m.frameHeightHmm_ = clampToInt(frameHeight + 1);
    m.bytes_ = std::move(bytes);
    return m;
}

QRect Metafile::playArea(const QRect& target) const
{
    // Past the rounding of a range's size to points: more than 2 % and a millimetre larger.
    const auto larger = [](double frameHmm, double rangeHmm) {
        return rangeHmm > 0 && frameHmm > rangeHmm * 1.02 && frameHmm - rangeHmm > 100;
    };
    const double rangeWidthHmm = width_ * 2540.0 / 72.0, rangeHeightHmm = height_ * 2540.0 / 72.0;
    QRect area = target;
    if (larger(frameWidthHmm_, rangeWidthHmm))
        area.setWidth(int(std::lround(target.width() * (frameWidthHmm_ / rangeWidthHmm))));
    if (larger(frameHeightHmm_, rangeHeightHmm))
        area.setHeight(int(std::lround(target.height() * (frameHeightHmm_ / rangeHeightHmm))));
    return area;
}

void Metafile::play(QPainter& painter, const QRect& target) const
{
    if (bytes_.isEmpty() || target.isEmpty())
        return;
    emf::EmfPlayer player(bytes_);
    player.play(painter, QRectF(target));
}

} // namespace tabulo
