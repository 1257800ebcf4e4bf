#include "app/Glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace tabulo {

QImage KeyedGlyph(const QImage& glyph)
{
    if (glyph.isNull())
        return glyph;
    QImage out = glyph.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = out.pixel(0, out.height() - 1) | 0xFF000000u;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] | 0xFF000000u) == key)
                line[x] = 0;
        }
    }
    return out;
}

namespace {

QImage Blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage DrawnGlyph(const QString& button)
{
    if (button == QLatin1String("SpeedButton2")) {
        QImage image = Blank(10);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 0, 0));
        p.drawPolygon(QPolygonF({QPointF(0, 2), QPointF(10, 2), QPointF(5, 8)}));
        return image;
    }
    QImage image = Blank(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green(40, 170, 60), red(210, 30, 30), folder(240, 190, 60), dark(40, 40, 40);
    auto folderShape = [&] {
        p.setPen(QPen(dark, 1));
        p.setBrush(folder);
        p.drawRect(QRectF(3, 9, 26, 18));
        p.drawRect(QRectF(3, 6, 10, 4));
    };
    auto plus = [&](QPointF c, qreal r, QColor colour) {
        p.setPen(QPen(colour, r / 2.2, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
    };
    if (button == QLatin1String("SpeedButton3")) {
        plus({16, 16}, 12, green);
    } else if (button == QLatin1String("SpeedButton4")) {
        folderShape();
        plus({22, 22}, 7, green);
    } else if (button == QLatin1String("SpeedButton20")) {
        p.setPen(QPen(red, 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 16), QPointF(26, 16));
    } else if (button == QLatin1String("SpeedButton5")) {
        folderShape();
    } else if (button == QLatin1String("SpeedButton6")) {
        p.setPen(QPen(green, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 17), QPointF(13, 25), QPointF(27, 7)}));
    } else if (button == QLatin1String("SpeedButton10")) {
        p.setPen(QPen(QColor(200, 200, 210), 4));
        p.setBrush(QColor(150, 150, 165));
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(16, 16);
            p.rotate(i * 45);
            p.drawRect(QRectF(-2, -14, 4, 6));
            p.restore();
        }
        p.drawEllipse(QPointF(16, 16), 9, 9);
        p.setBrush(Qt::transparent);
        p.drawEllipse(QPointF(16, 16), 3, 3);
    } else if (button == QLatin1String("SpeedButton11")) {
        p.setPen(QPen(dark, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 3, 16, 21));
        p.drawRect(QRectF(8, 7, 16, 21));
        p.setPen(QPen(QColor(30, 120, 220), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(14, 20), QPointF(27, 20));
        p.drawPolyline(QPolygonF({QPointF(22, 15), QPointF(28, 20), QPointF(22, 25)}));
    } else if (button == QLatin1String("SpeedButton1")) {
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        p.drawRoundedRect(QRectF(7, 5, 7, 22), 2, 2);
        p.drawRoundedRect(QRectF(18, 5, 7, 22), 2, 2);
    } else if (button == QLatin1String("SpeedButton13")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 120, 220));
        p.drawEllipse(QPointF(16, 16), 14, 14);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(22);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("?"));
    } else if (button == QLatin1String("SpeedButton14")) {
        p.setPen(QPen(dark, 1));
        p.setBrush(QColor(230, 90, 50));
        p.drawPolygon(QPolygonF({QPointF(2, 16), QPointF(16, 3), QPointF(30, 16)}));
        p.setBrush(QColor(245, 230, 200));
        p.drawRect(QRectF(7, 16, 18, 13));
        p.setBrush(QColor(120, 70, 30));
        p.drawRect(QRectF(14, 21, 5, 8));
    }
    return image;
}

} // namespace

QImage ToolbarGlyph(const QString& button)
{
    const QImage art(QStringLiteral(":/glyphs/%1.bmp").arg(button));
    if (!art.isNull())
        return KeyedGlyph(art);
    return DrawnGlyph(button);
}

QImage SkinPicture(const QString& path, QSize fallbackSize, QColor fallbackColour)
{
    QImage art(path);
    if (!art.isNull())
        return art;
    QImage plain(fallbackSize, QImage::Format_RGB32);
    plain.fill(fallbackColour);
    return plain;
}

} // namespace tabulo
