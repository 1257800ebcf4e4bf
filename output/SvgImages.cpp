#include "output/SvgEngine.h"

#include "output/SvgMarkup.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace tabulo::svg {

namespace {

// What tells pictures apart: a digest of their pixels in one format, and their width.
QByteArray pictureKey(const QImage& picture)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QImage canonical = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < canonical.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(canonical.constScanLine(y)), canonical.width() * 4));
    return hash.result() + QByteArray::number(canonical.width());
}

// The whole pixels of an image placed by a transform that a rectangle on the device shows,
// the part of a pixel at its edges counting as the pixel.
QRect pixelsShown(const QTransform& place, const QRectF& device)
{
    const QRectF shown = place.inverted().mapRect(device);
    return QRect(QPoint(int(std::floor(shown.left())), int(std::floor(shown.top()))),
                 QPoint(int(std::ceil(shown.right())) - 1, int(std::ceil(shown.bottom())) - 1));
}

} // namespace

// The id of a picture's definition: each picture is embedded once, however often it is
// drawn. 0 when it cannot be encoded.
int SvgEngine::imageId(const QImage& picture)
{
    const QByteArray key = pictureKey(picture);
    auto it = images_.find(key);
    if (it == images_.end()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG"))
            return 0;
        const int id = int(images_.size()) + 1;
        it = images_.insert(key, id);
        defs_ += "<image id=\"i" + QByteArray::number(id) + "\" width=\"" + QByteArray::number(picture.width())
            + "\" height=\"" + QByteArray::number(picture.height())
            + "\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64," + png.toBase64() + "\"/>\n";
    }
    return *it;
}

void SvgEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags)
{
    if (image.isNull() || r.isEmpty() || sr.isEmpty())
        return;
    if (clippedAwayWhole())
        return;
    // The image's pixels onto the device: sr onto r, then the painter's transform.
    const QTransform place = QTransform::fromTranslate(-sr.x(), -sr.y())
        * QTransform::fromScale(r.width() / sr.width(), r.height() / sr.height())
        * QTransform::fromTranslate(r.x(), r.y()) * painter()->combinedTransform();
    QRect part = sr.toAlignedRect().intersected(image.rect());
    currentClip();
    // Only the pixels a rectangular clip shows are kept: less to embed, and a renderer
    // without clip paths shows no more than the picture does.
    if (clipRectangle_ && place.isInvertible() && place.m12() == 0 && place.m21() == 0)
        part = part.intersected(pixelsShown(place, *clipRectangle_));
    if (part.isEmpty() || clippedAway(place.mapRect(QRectF(part))))
        return;
    const QImage picture = part == image.rect() ? image : image.copy(part);
    const int id = imageId(picture);
    if (id == 0)
        return;
    flushText();
    enterClip();
    const QTransform t = QTransform::fromTranslate(part.x(), part.y()) * place;
    QByteArray use = "<use xlink:href=\"#i" + QByteArray::number(id) + "\" transform=\"" + matrixText(t) + "\"";
    if (painter()->opacity() < 1)
        use += " opacity=\"" + number(painter()->opacity()) + "\"";
    body_ += use + "/>\n";
}

} // namespace tabulo::svg
