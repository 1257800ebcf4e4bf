#include "platform/PrintedPage.h"

#include <QImage>
#include <QPainter>

#include <poppler-qt6.h>

#include <algorithm>
#include <memory>

namespace tabulo {

namespace {

// Rows of pixels drawn at a time: a strip of a wide picture stays a few tens of megabytes.
constexpr int stripRows = 1024;

} // namespace

bool DrawPrintedPage(QPainter& painter, const QByteArray& pdf, const QRect& target, int density)
{
    if (target.isEmpty() || pdf.isEmpty() || density < 1)
        return false;
    // A print that cannot be read is reported by the caller; poppler's own account of it
    // would only clutter the command line's output.
    static const bool quiet = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)quiet;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked() || document->numPages() != 1)
        return false;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return false;
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0 && points.height() > 0))
        return false;
    // Resolutions that make the page exactly the size asked, each way on its own: the page
    // is the range (the office shrinks a page too tall for a PDF, keeping its proportions).
    const int width = target.width() * density;
    const int height = target.height() * density;
    const double xres = width * 72.0 / points.width();
    const double yres = height * 72.0 / points.height();
    if (density > 1)
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int top = 0; top < height; top += stripRows * density) {
        const int rows = std::min(stripRows * density, height - top);
        QImage strip = page->renderToImage(xres, yres, 0, top, width, rows);
        if (strip.isNull())
            return false;
        // A strip a hair short of its rows leaves white, as the framed picture's paper.
        const QRectF place(target.left(), target.top() + double(top) / density, target.width(), double(rows) / density);
        if (strip.size() != QSize(width, rows)) {
            QImage sized(width, rows, QImage::Format_RGB32);
            sized.fill(Qt::white);
            QPainter(&sized).drawImage(0, 0, strip);
            strip = std::move(sized);
        }
        if (density == 1)
            painter.drawImage(place.topLeft(), strip);
        else
            painter.drawImage(place, strip);
    }
    return true;
}

} // namespace tabulo
