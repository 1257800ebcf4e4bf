/*
 * Draws a synthetic worksheet-like picture for the output benchmarks: a white RGB32 image with a
 * tinted header row, three more filled ranges, grid lines every 20 pixels down and 96 across, and
 * text in about seven of every ten whole cells. Fills come first, then grid lines, then text, so
 * each layer is drawn over the one before.
 */
#include "WorksheetPicture.h"

#include <QFont>
#include <QPainter>

#include <random>

namespace tabulo::bench {

QImage WorksheetPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int rowHeight = 20;
    const int columnWidth = 96;
    // A fixed seed gives the same cell choices on every call and every run, so the benchmarks
    // compare the same input.
    std::mt19937 random(2026);

    // A header row and a few filled ranges, as worksheets have them.
    painter.fillRect(0, 0, width, rowHeight, QColor(220, 230, 244));
    // The ranges sit at fixed cell positions, and whatever falls outside a small image is clipped.
    painter.fillRect(columnWidth * 2, rowHeight * 10, columnWidth * 3, rowHeight * 12, QColor(255, 242, 204));
    painter.fillRect(columnWidth * 8, rowHeight * 40, columnWidth * 4, rowHeight * 30, QColor(226, 239, 218));
    painter.fillRect(0, rowHeight * 100, width, rowHeight * 2, QColor(255, 199, 206));

    painter.setPen(QColor(208, 215, 229));
    for (int y = 0; y < height; y += rowHeight)
        painter.drawLine(0, y, width - 1, y);
    for (int x = 0; x < width; x += columnWidth)
        painter.drawLine(x, 0, x, height - 1);

    QFont font("Liberation Sans");
    font.setPixelSize(13);
    painter.setFont(font);
    static const char* const words[] = {"Revenue",      "Q3 2026", "12,480.50", "North",    "Total",
                                        "=SUM(B2:B40)", "Units",   "3.14159",   "Margin %", "Ann Lee"};
    // Only whole cells get text, and the header row gets none; at a width of 2000, x runs from 0
    // to 1824, giving 20 cells and an empty 80-pixel strip at the right.
    for (int y = rowHeight; y + rowHeight <= height; y += rowHeight) {
        for (int x = 0; x + columnWidth <= width; x += columnWidth) {
            // Each filled cell draws three numbers (skip, word, colour) and each empty cell draws
            // one, so reordering these draws changes the whole picture.
            if (random() % 10 < 3)
                continue; // empty cell
            const char* text = words[random() % 10];
            painter.setPen((random() % 8 == 0) ? QColor(192, 0, 0) : QColor(0, 0, 0));
            // Text is inset by 3 pixels at each side and 2 at the top, leaving a 17-pixel-high
            // box.
            painter.drawText(QRect(x + 3, y + 2, columnWidth - 6, rowHeight - 3), Qt::AlignVCenter | Qt::AlignLeft,
                             QString::fromLatin1(text));
        }
    }
    return image;
}

} // namespace tabulo::bench
