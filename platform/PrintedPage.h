#pragma once

#include <QByteArray>
#include <QRect>

class QPainter;

namespace tabulo {

// Draws the page of a one-page PDF (the office's print of a range) stretched over target,
// at density device pixels to a target pixel (2 for a vector picture that should stay sharp
// when zoomed). The page is drawn in strips, so no second picture of the target's size is
// ever held beside the painter's. Returns false when the PDF cannot be read or holds other
// than one page (nothing is drawn then), or when a strip of it cannot be drawn.
bool DrawPrintedPage(QPainter& painter, const QByteArray& pdf, const QRect& target, int density = 1);

} // namespace tabulo
