#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tabulo {

// The page of a one-page PDF (the office's print of a range) drawn on white, stretched to
// exactly size pixels, in Format_RGB32. A null image when the PDF cannot be read, holds
// other than one page, or size is empty.
QImage RenderPrintedPage(const QByteArray& pdf, QSize size);

} // namespace tabulo
