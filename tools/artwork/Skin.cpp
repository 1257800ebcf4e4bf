#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace artwork {
namespace {

struct Stop {
    double at;
    int r, g, b;
};

QColor interpolate(const Stop* stops, int count, double at)
{
    if (at <= stops[0].at)
        return QColor(stops[0].r, stops[0].g, stops[0].b);
    for (int i = 1; i < count; ++i) {
        if (at <= stops[i].at) {
            const Stop& a = stops[i - 1];
            const Stop& b = stops[i];
            const double t = (at - a.at) / (b.at - a.at);
            return QColor(int(std::lround(a.r + (b.r - a.r) * t)), int(std::lround(a.g + (b.g - a.g) * t)),
                          int(std::lround(a.b + (b.b - a.b) * t)));
        }
    }
    const Stop& last = stops[count - 1];
    return QColor(last.r, last.g, last.b);
}

// The title band, row by row: a grey rim, a dark body and an orange glow along the
// bottom. Rows 33 to 36 lie below the 33-pixel title bar and are never seen.
QColor bandColour(int y)
{
    static const Stop stops[] = {
        {0, 206, 204, 212}, {1, 168, 164, 176}, {3, 112, 102, 118}, {6, 64, 52, 70},
        {10, 40, 28, 44},   {17, 34, 22, 38},   {21, 52, 28, 40},   {26, 116, 56, 38},
        {30, 192, 100, 40}, {32, 230, 138, 54}, {33, 120, 56, 40},  {36, 80, 30, 50},
    };
    return interpolate(stops, int(std::size(stops)), y + 0.5);
}

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor(int(std::lround(a.red() + (b.red() - a.red()) * t)),
                  int(std::lround(a.green() + (b.green() - a.green()) * t)),
                  int(std::lround(a.blue() + (b.blue() - a.blue()) * t)));
}

// A small deterministic noise source, so that running the generator again gives the same
// files byte for byte.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

const int kCellWidth = 25;
const int kCellHeight = 31;
const int kCellColumns[4] = {0, 25, 50, 76}; // minimise, maximise, close, restore
const int kStripWidth = 799;
const int kStripHeight = 37;
const int kCaptionTop = 3;
const int kTitleBarHeight = 33;

enum class Glyph { Minimise, Maximise, Close, Restore };

void drawCaptionButton(QPainter& p, QPointF origin, Glyph glyph, const QColor& base, bool pressed)
{
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(12.5, 14.0);
    const double radius = 8.6;

    // A faint dark halo sets the button off the band.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawEllipse(centre + QPointF(0, 0.8), radius + 1.2, radius + 1.2);

    QRadialGradient body(centre + QPointF(0, pressed ? 2.0 : 3.5), radius * 1.25);
    body.setColorAt(0.0, base.lighter(pressed ? 115 : 135));
    body.setColorAt(0.55, base);
    body.setColorAt(1.0, base.darker(190));
    p.setBrush(body);
    p.setPen(QPen(base.darker(260), 1.0));
    p.drawEllipse(centre, radius, radius);

    // Glass highlight on the upper half.
    QLinearGradient shine(0, centre.y() - radius, 0, centre.y());
    shine.setColorAt(0.0, QColor(255, 255, 255, pressed ? 120 : 190));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(QRectF(centre.x() - radius * 0.68, centre.y() - radius + 0.9, radius * 1.36, radius * 0.95));

    const QPointF shift = pressed ? QPointF(0.5, 0.5) : QPointF(0, 0);
    auto strokeGlyph = [&](const QColor& colour, QPointF offset) {
        QPen pen(colour, 1.8, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QPointF c = centre + offset + shift;
        switch (glyph) {
        case Glyph::Minimise: p.drawLine(c + QPointF(-3.5, 3.0), c + QPointF(3.5, 3.0)); break;
        case Glyph::Maximise:
            p.drawRect(QRectF(c + QPointF(-3.6, -3.4), QSizeF(7.2, 6.8)));
            p.drawLine(c + QPointF(-3.6, -2.6), c + QPointF(3.6, -2.6));
            break;
        case Glyph::Close:
            pen.setCapStyle(Qt::RoundCap);
            pen.setWidthF(2.0);
            p.setPen(pen);
            p.drawLine(c + QPointF(-3.2, -3.2), c + QPointF(3.2, 3.2));
            p.drawLine(c + QPointF(3.2, -3.2), c + QPointF(-3.2, 3.2));
            break;
        case Glyph::Restore:
            pen.setWidthF(1.4);
            p.setPen(pen);
            p.drawRect(QRectF(c + QPointF(-1.6, -4.2), QSizeF(5.6, 5.0)));
            p.setBrush(base);
            p.drawRect(QRectF(c + QPointF(-4.2, -1.4), QSizeF(5.6, 5.0)));
            break;
        }
    };
    strokeGlyph(QColor(0, 0, 0, 110), QPointF(0, 0.9));
    strokeGlyph(Qt::white, QPointF(0, 0));
    p.restore();
}

// The buttons sit 3 pixels down the 33-pixel bar and are 31 high, so each cell's last row,
// like the strip's row 33 behind it, lies on the toolbar's top row: both take the
// toolbar's colour under the buttons (its columns 615 to 695) instead of a line of the
// title band.
QRgb averageUnderButtons()
{
    const QImage toolbar = toolbarBackground();
    int sum[3] = {0, 0, 0};
    const int from = 615, to = 695;
    for (int x = from; x <= to; ++x) {
        const QColor c = QColor::fromRgb(toolbar.pixel(x, 0));
        sum[0] += c.red();
        sum[1] += c.green();
        sum[2] += c.blue();
    }
    const int n = to - from + 1;
    return qRgb((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n);
}

QRgb belowTitleBar()
{
    static const QRgb colour = averageUnderButtons();
    return colour;
}

} // namespace

QImage captionCells()
{
    QImage cells(101, 93, QImage::Format_RGB32);
    // The cells are painted opaque over the title bar, so their background is the band
    // they cover: rows 3 to 33 of the strip.
    for (int y = 0; y < cells.height(); ++y) {
        const QRgb colour = bandColour(kCaptionTop + y % kCellHeight).rgb();
        for (int x = 0; x < cells.width(); ++x)
            cells.setPixel(x, y, colour);
    }
    const QColor states[3] = {QColor(244, 142, 28), QColor(52, 138, 232), QColor(58, 170, 66)};
    const Glyph glyphs[4] = {Glyph::Minimise, Glyph::Maximise, Glyph::Close, Glyph::Restore};
    QPainter p(&cells);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            const QRect cell(kCellColumns[column], row * kCellHeight, kCellWidth, kCellHeight);
            p.save();
            p.setClipRect(cell);
            drawCaptionButton(p, cell.topLeft(), glyphs[column], states[row], row == 2);
            p.restore();
        }
    }
    p.end();

    for (int row = 0; row < 3; ++row) {
        const int y = row * kCellHeight + kCellHeight - 1;
        for (int x = 0; x < cells.width(); ++x)
            cells.setPixel(x, y, belowTitleBar());
    }
    return cells;
}

QImage titleStrip(const QImage& cells)
{
    QImage strip(kStripWidth, kStripHeight, QImage::Format_RGB32);
    for (int y = 0; y < kStripHeight; ++y) {
        const QColor row = bandColour(y);
        for (int x = 0; x < kStripWidth; ++x) {
            QColor colour = y == kTitleBarHeight ? QColor::fromRgb(belowTitleBar()) : row;
            // A warm sheen behind the icon and caption, gone well before column 200 so
            // that the stretched middle joins both ends without a seam.
            if (x < 170 && y >= 4 && y <= 30) {
                const double fade = 1.0 - x / 170.0;
                colour = mix(colour, QColor(150, 92, 130), 0.32 * fade * fade);
            }
            strip.setPixel(x, y, colour.rgb());
        }
    }

    // The three rest cells sit exactly where the caption buttons are placed, so the
    // bar looks whole before the buttons paint and wherever they leave a gap.
    QPainter p(&strip);
    for (int i = 0; i < 3; ++i) {
        const QRect source(kCellColumns[i], 0, kCellWidth, kCellHeight);
        p.drawImage(QPoint(kStripWidth - 87 + i * kCellWidth, kCaptionTop), cells, source);
    }
    p.end();

    // Rounded top corners, blended with the dark edge colour the window outline shows.
    const QColor outside(40, 7, 27);
    const double r = 6.0;
    for (int y = 0; y < int(r); ++y) {
        for (int i = 0; i < int(r); ++i) {
            const double d = std::hypot(r - (i + 0.5), r - (y + 0.5));
            const double coverage = std::clamp(r + 0.5 - d, 0.0, 1.0);
            for (int x : {i, kStripWidth - 1 - i}) {
                const QColor inside = QColor::fromRgb(strip.pixel(x, y));
                strip.setPixel(x, y, mix(outside, inside, coverage).rgb());
            }
        }
    }
    return strip;
}

QImage leftBorder()
{
    static const QColor columns[4] = {{79, 20, 57}, {152, 97, 135}, {102, 44, 83}, {118, 62, 100}};
    QImage image(4, 15, QImage::Format_RGB32);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, columns[x].rgb());
    return image;
}

QImage rightBorder()
{
    static const QColor columns[4] = {{54, 15, 39}, {40, 7, 27}, {90, 36, 71}, {24, 1, 12}};
    QImage image(4, 15, QImage::Format_RGB32);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, columns[x].rgb());
    return image;
}

QImage bottomBar()
{
    QImage image(700, 38, QImage::Format_RGB32);
    const QColor left(96, 36, 78);
    for (int x = 0; x < image.width(); ++x) {
        // Ease out, so the purple holds under the status line and darkens late.
        const double t = x / double(image.width() - 1);
        const QColor base = mix(left, QColor(0, 0, 0), std::pow(t, 1.6));
        for (int y = 0; y < image.height(); ++y) {
            QColor colour = base;
            if (y == 0)
                colour = mix(base, QColor(190, 150, 180), 0.45);
            else if (y == 1)
                colour = mix(base, QColor(190, 150, 180), 0.18);
            else
                colour = mix(base, QColor(0, 0, 0), 0.35 * (y - 2) / double(image.height() - 3));
            image.setPixel(x, y, colour.rgb());
        }
    }
    return image;
}

QImage toolbarBackground()
{
    const int w = 700, h = 73;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient base(0, 0, 0, h);
    base.setColorAt(0.0, QColor(134, 74, 116));
    base.setColorAt(0.5, QColor(116, 60, 98));
    base.setColorAt(1.0, QColor(92, 40, 76));
    p.fillRect(image.rect(), base);

    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    // Long, soft swirls: a few broad faint bands and thin bright threads along them.
    struct Swirl {
        QPointF from, c1, c2, to;
        double width;
        int alpha;
    };
    const Swirl swirls[] = {
        {{-40, 60}, {120, -10}, {220, 95}, {380, 18}, 14, 22}, {{-40, 60}, {120, -10}, {220, 95}, {380, 18}, 1.6, 70},
        {{300, 80}, {420, 5}, {520, 10}, {600, 50}, 10, 20},   {{300, 80}, {420, 5}, {520, 10}, {600, 50}, 1.3, 60},
        {{520, -8}, {580, 60}, {660, 70}, {740, 12}, 12, 18},  {{520, -8}, {580, 60}, {660, 70}, {740, 12}, 1.4, 64},
        {{60, -10}, {140, 40}, {260, 50}, {330, -6}, 1.1, 46}, {{180, 82}, {260, 40}, {330, 44}, {430, 84}, 1.1, 40},
    };
    for (const Swirl& s : swirls) {
        QPainterPath path(s.from);
        path.cubicTo(s.c1, s.c2, s.to);
        p.setPen(QPen(QColor(246, 214, 238, s.alpha), s.width, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
    }
    // A dark line where the toolbar meets the list header.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(66, 24, 54));
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.end();
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage listTexture()
{
    // A fine woven grain around 138, 82, 121: a faint diagonal twill plus per-pixel
    // noise, centred on the base colour so that the average stays on it. Kept within a
    // couple of levels: the list stretches these 19 x 16 pixels some 38 times, and a
    // stronger grain shows as a patchwork of blocks behind the yellow text.
    QImage image(19, 16, QImage::Format_RGB32);
    const int base[3] = {138, 82, 121};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int twill = ((x + y) % 4 == 0) ? 3 : ((x + y) % 4 == 2 ? -2 : 0);
            const int noise = int(hash(x, y, 7) % 9) - 4;
            const int shade = (twill + noise) / 3;
            image.setPixel(x, y, qRgb(base[0] + shade, base[1] + shade * 3 / 4, base[2] + shade));
        }
    }
    return image;
}

QImage settingsBackground()
{
    QImage image(4, 33, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const double t = y / 32.0;
        const QColor colour = mix(QColor(16, 178, 147), QColor(10, 166, 135), t);
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colour.rgb());
    }
    return image;
}

} // namespace artwork
