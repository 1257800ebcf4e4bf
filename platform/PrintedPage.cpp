#include "PrintedPage.h"

#include <QPainter>

#include <poppler-qt6.h>

#include <memory>

namespace tabulo {

QImage RenderPrintedPage(const QByteArray& pdf, QSize size)
{
    if (size.isEmpty() || pdf.isEmpty())
        return {};
    // A print that cannot be read is reported by the caller; poppler's own account of it
    // would only clutter the command line's output.
    static const bool quiet = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)quiet;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked() || document->numPages() != 1)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0 && points.height() > 0))
        return {};
    // Resolutions that make the page exactly the size asked, each way on its own: the page
    // is the range, which the caller has sized to whole pixels.
    const double xres = size.width() * 72.0 / points.width();
    const double yres = size.height() * 72.0 / points.height();
    QImage image = page->renderToImage(xres, yres, 0, 0, size.width(), size.height());
    if (image.isNull())
        return {};
    // A page a hair short of the size leaves white, as the framed picture's paper.
    if (image.size() != size) {
        QImage sized(size, QImage::Format_RGB32);
        sized.fill(Qt::white);
        QPainter(&sized).drawImage(0, 0, image);
        return sized;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace tabulo
