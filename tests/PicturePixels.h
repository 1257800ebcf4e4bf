#pragma once

// Counting pixels of a colour in pictures the program or the server made.

#include <QImage>
#include <QRect>

#include <cstdlib>

namespace tabulo::test {

// Pixels of the area near the colour (each channel within 40).
inline int pixelsLike(const QImage& image, const QRect& area, QRgb colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= 40 && std::abs(qGreen(p) - qGreen(colour)) <= 40
                && std::abs(qBlue(p) - qBlue(colour)) <= 40)
                ++count;
        }
    return count;
}

} // namespace tabulo::test
