#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace artwork {

// A purple tile carrying a small spreadsheet and, in front of it, the picture it becomes.
// Drawn for each size on its own pixel grid rather than scaled, so 16 pixels stay crisp.
QImage applicationIcon(int size)
{
    QImage image = transparentCanvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 32.0;

    QLinearGradient tile(0, 0, 0, size);
    tile.setColorAt(0.0, QColor(160, 96, 140));
    tile.setColorAt(1.0, QColor(86, 26, 64));
    p.setBrush(tile);
    p.setPen(QPen(QColor(54, 12, 38), 1.0));
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 5 * s, 5 * s);

    // The sheet: white with a light blue header row and a grid.
    const QRectF sheet = size >= 32 ? QRectF(4.5, 4.5, 17, 19) : QRectF(2.5, 2.5, 9, 10);
    p.setPen(QPen(QColor(60, 40, 70), 1.0));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int header = size >= 32 ? 4 : 2;
    p.fillRect(QRectF(sheet.left() + 0.5, sheet.top() + 0.5, sheet.width() - 0.5, header), QColor(190, 206, 236));
    p.setPen(QColor(150, 160, 190));
    const int step = size >= 32 ? 4 : 3;
    for (int y = int(sheet.top() + 0.5) + header + step - 1; y < sheet.bottom(); y += step)
        p.drawLine(int(sheet.left() + 1), y, int(sheet.right() - 1), y);
    const int column = int(sheet.left() + 0.5) + (size >= 32 ? 6 : 3);
    p.drawLine(column, int(sheet.top() + 1), column, int(sheet.bottom() - 1));
    p.setRenderHint(QPainter::Antialiasing);

    // The picture: sky, sun and hill in a frame.
    const QRectF photo = size >= 32 ? QRectF(13.5, 13.5, 15, 14) : QRectF(7.5, 7.5, 7, 6);
    p.setPen(QPen(QColor(30, 20, 30), 1.0));
    QLinearGradient sky(0, photo.top(), 0, photo.bottom());
    sky.setColorAt(0.0, QColor(90, 180, 240));
    sky.setColorAt(1.0, QColor(180, 226, 250));
    p.setBrush(sky);
    p.drawRect(photo);
    p.save();
    p.setClipRect(photo.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 176, 32));
    const double sun = size >= 32 ? 2.6 : 1.4;
    p.drawEllipse(QPointF(photo.right() - 3.8 * s * 1.4, photo.top() + 3.6 * s * 1.3), sun, sun);
    QPainterPath hill;
    hill.moveTo(photo.left(), photo.bottom());
    hill.lineTo(photo.left(), photo.bottom() - photo.height() * 0.35);
    hill.quadTo(photo.center().x() - photo.width() * 0.1, photo.top() + photo.height() * 0.25, photo.right(),
                photo.bottom() - photo.height() * 0.3);
    hill.lineTo(photo.right(), photo.bottom());
    hill.closeSubpath();
    p.setBrush(QColor(60, 160, 70));
    p.drawPath(hill);
    p.restore();
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace artwork
