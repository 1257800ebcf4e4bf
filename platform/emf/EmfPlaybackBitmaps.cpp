#include "platform/emf/EmfPlayback.h"

#include "platform/emf/EmfDib.h"

#include <QCryptographicHash>
#include <QPaintEngine>
#include <QtMath>

#include <cmath>
#include <cstdlib>

namespace tabulo::emf::playback {

// ---- bitmaps ----------------------------------------------------------------------------

void Playback::ropFill(const QRectF& destLogical, uint32_t rop)
{
    QPainterPath path;
    path.addRect(destLogical);
    const QPainterPath device = toDevice().map(path);
    prepare();
    switch (rop) {
    case BLACKNESS: painter_.fillPath(device, Qt::black); return;
    case WHITENESS: painter_.fillPath(device, Qt::white); return;
    case DSTINVERT:
        painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter_.fillPath(device, Qt::white);
        return;
    case PATINVERT:
        painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter_.fillPath(device, makeBrush(dc_.brush));
        return;
    case DSTCOPY: return;
    default: // PATCOPY and anything that only needs the brush
        if (dc_.brush.kind != Brush::Null)
            painter_.fillPath(device, makeBrush(dc_.brush));
        return;
    }
}

void Playback::blit(const QImage& image, const QRectF& src, const QRectF& dest, uint32_t rop, double opacity,
                    bool transparent)
{
    if (src.width() == 0 || src.height() == 0 || dest.width() == 0 || dest.height() == 0)
        return;
    prepare();
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    bool smooth = true;
    switch (rop) {
    case SRCCOPY: break;
    case SRCAND:
        mode = QPainter::RasterOp_SourceAndDestination;
        smooth = false;
        break;
    case SRCPAINT:
        mode = QPainter::RasterOp_SourceOrDestination;
        smooth = false;
        break;
    case SRCINVERT:
        mode = QPainter::RasterOp_SourceXorDestination;
        smooth = false;
        break;
    case NOTSRCCOPY:
        mode = QPainter::RasterOp_NotSource;
        smooth = false;
        break;
    case SRCERASE:
        mode = QPainter::RasterOp_SourceAndNotDestination;
        smooth = false;
        break;
    case MERGEPAINT:
        mode = QPainter::RasterOp_NotSourceOrDestination;
        smooth = false;
        break;
    case NOTSRCERASE:
        mode = QPainter::RasterOp_NotSourceAndNotDestination;
        smooth = false;
        break;
    default: skip(EMR_STRETCHDIBITS); break; // drawn as a copy
    }
    // Source rectangle onto destination rectangle, mirrored when an extent is negative.
    const double sx = dest.width() / src.width(), sy = dest.height() / src.height();
    const QTransform place(sx, 0, 0, sy, dest.left() - src.left() * sx, dest.top() - src.top() * sy);
    const QTransform t = place * toDevice();
    if (!finite(t))
        return;
    painter_.setCompositionMode(mode);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter_.setOpacity(opacity);
    // A shrunk picture goes on whole pixels, as the office puts it: from the pixel its left
    // (top) edge rounds to, up to the one before the pixel its right (bottom) edge rounds to.
    // The office's picture is so about a pixel smaller than its rectangle; averaged down to
    // a size of its own and placed anywhere else, its lines fall a row or a column away. A
    // picture with transparency (a 3D chart's scene) reaches the pixel its right (bottom)
    // edge rounds to.
    const QRectF covered = t.mapRect(src.normalized());
    const int inset = transparent ? 1 : 2;
    const QRect onPixels = nearThePicture(covered)
        ? QRect(QPoint(int(std::lround(covered.left())), int(std::lround(covered.top()))),
                QPoint(int(std::lround(covered.right())) - inset, int(std::lround(covered.bottom())) - inset))
        : QRect();
    const QImage shrunk = smooth && !onPixels.isEmpty()
        ? shrunkToDevice(image, src.normalized(), t, onPixels.size(), transparent)
        : QImage();
    if (!shrunk.isNull()) {
        painter_.setTransform(QTransform());
        painter_.drawImage(onPixels.topLeft(), shrunk);
    } else {
        painter_.setTransform(t);
        painter_.drawImage(src.normalized(), image, src.normalized());
    }
    painter_.setOpacity(1.0);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

// A picture drawn at half its size or smaller (a picture with transparency: at any size below
// its own, as the office smooths a 3D chart's scene made at 96 dpi and drawn at 72), averaged
// down to `size`, the pixels it covers, or a null image when it is not drawn that small. Sampling it where it lands (even between neighbours)
// reads one source pixel in three at a third of its size, and a stroke one pixel wide falls
// between the samples: the diagonal of a 4 vanishes and "48.4" reads "18.1". The office
// shrinks a picture with a smoothing filter that keeps every pixel's share, and so do we.
// Only for straight placements on a raster device: a turned picture is drawn as it is, and a
// PDF or SVG keeps the picture's own pixels for its reader to scale.
QImage Playback::shrunkToDevice(const QImage& image, const QRectF& src, const QTransform& t, QSize size,
                                bool transparent) const
{
    const QPaintEngine* engine = painter_.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return {};
    if (t.m12() != 0 || t.m21() != 0)
        return {};
    // Sampled between neighbours, every source pixel still reaches a sample while the picture
    // keeps more than half its size; the office draws such a picture crisp (an icon at three
    // quarters of its size), and so it is drawn as before.
    const double sx = std::abs(t.m11()), sy = std::abs(t.m22());
    if (transparent ? !(sx < 1 && sy < 1) : !(sx <= 0.5 || sy <= 0.5))
        return {};
    const QRect pixels = src.toAlignedRect().intersected(image.rect());
    if (pixels.isEmpty() || pixels != src.toRect())
        return {}; // a source of fractional or outside pixels is drawn as it is
    if (size.width() > pixels.width() || size.height() > pixels.height())
        return {}; // enlarged one way: drawn as it is
    QImage part = image.copy(pixels).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A negative extent mirrors the picture.
    if (t.m11() < 0 || t.m22() < 0)
        part = part.mirrored(t.m11() < 0, t.m22() < 0);
    return part;
}

// The same bitmap met again (a picture the office draws in two bands, or twice) is the same
// image, decoded once: a PDF then embeds it once, as it knows images by their cache key.
// Only for PDF: a raster picture gains nothing, and keeping every image decoded until the
// end would raise its peak memory.
QImage Playback::decodeOnce(const ByteReader& info, const ByteReader& bits, bool keepAlpha)
{
    const QPaintEngine* engine = painter_.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Pdf)
        return decodeDib(info, bits, keepAlpha);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView(info.data(), qsizetype(info.size())));
    hash.addData(QByteArrayView(bits.data(), qsizetype(bits.size())));
    const QByteArray key = hash.result() + (keepAlpha ? "a" : "o");
    auto it = decoded_.constFind(key);
    if (it != decoded_.constEnd())
        return *it;
    const QImage image = decodeDib(info, bits, keepAlpha);
    decoded_.insert(key, image);
    return image;
}

namespace {

// The picture with the mask's grey as its opacity, or a null image when the two do not make
// one picture (another size of source).
QImage withMaskAsOpacity(const QImage& picture, const QRectF& src, const QImage& maskImage, const QRectF& maskSrc)
{
    if (picture.isNull() || src.size() != maskSrc.size())
        return {};
    const QRect pictureRect = src.toRect(), maskRect = maskSrc.toRect();
    if (pictureRect != src || maskRect != maskSrc || !picture.rect().contains(pictureRect.normalized())
        || !maskImage.rect().contains(maskRect.normalized()))
        return {};
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage mask = maskImage.convertToFormat(QImage::Format_RGB32);
    const QRect p = pictureRect.normalized(), m = maskRect.normalized();
    for (int y = 0; y < p.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(p.top() + y)) + p.left();
        const auto* alpha = reinterpret_cast<const QRgb*>(mask.constScanLine(m.top() + y)) + m.left();
        for (int x = 0; x < p.width(); ++x)
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qGray(alpha[x]));
    }
    return out;
}

} // namespace

bool Playback::takesPendingMask(const EmfRecord& rec) const
{
    return rec.type == EMR_STRETCHDIBITS && rec.data.size() >= 80 && rec.data.u32(68) == SRCAND
        && QRectF(rec.data.i32(24), rec.data.i32(28), rec.data.i32(72), rec.data.i32(76)) == pendingMask_->dest;
}

void Playback::flushPendingMask()
{
    const PendingMask mask = std::move(*pendingMask_);
    pendingMask_.reset();
    blit(mask.image, mask.src, mask.dest, SRCPAINT);
}

void Playback::bitmapRecord(const EmfRecord& rec)
{
    const ByteReader& r = rec.data;
    switch (rec.type) {
    case EMR_STRETCHDIBITS: {
        const int32_t xDest = r.i32(24), yDest = r.i32(28), xSrc = r.i32(32), ySrc = r.i32(36), cxSrc = r.i32(40),
                      cySrc = r.i32(44);
        const uint32_t offBmi = r.u32(48), cbBmi = r.u32(52), offBits = r.u32(56), cbBits = r.u32(60), rop = r.u32(68);
        const int32_t cxDest = r.i32(72), cyDest = r.i32(76);
        const QRectF dest(xDest, yDest, cxDest, cyDest);
        if (cbBmi == 0) {
            ropFill(dest, rop);
            return;
        }
        const ByteReader info = r.sub(offBmi, cbBmi);
        const QImage img = decodeOnce(info, r.sub(offBits, cbBits));
        // A bottom-up bitmap counts its source rows from the bottom.
        const bool bottomUp = info.u32(0) >= BITMAPINFOHEADER_SIZE ? info.i32(8) > 0 : true;
        const double top = bottomUp ? double(img.height()) - ySrc - cySrc : ySrc;
        const QRectF src(xSrc, top, cxSrc, cySrc);
        if (rop == SRCPAINT && !img.isNull()) {
            pendingMask_ = PendingMask{img, src, dest};
            return;
        }
        if (rop == SRCAND && pendingMask_) {
            const QImage picture = withMaskAsOpacity(img, src, pendingMask_->image, pendingMask_->src);
            pendingMask_.reset();
            if (!picture.isNull()) {
                blit(picture, src, dest, SRCCOPY, 1.0, true);
                return;
            }
        }
        blit(img, src, dest, rop);
        return;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: {
        const int32_t xDest = r.i32(24), yDest = r.i32(28), cxDest = r.i32(32), cyDest = r.i32(36);
        const uint32_t rop = r.u32(40);
        const int32_t xSrc = r.i32(44), ySrc = r.i32(48);
        const QTransform srcXform = readXform(r, 52);
        const uint32_t offBmi = r.u32(84), cbBmi = r.u32(88), offBits = r.u32(92), cbBits = r.u32(96);
        int32_t cxSrc = cxDest, cySrc = cyDest;
        if (rec.type != EMR_BITBLT) {
            cxSrc = r.i32(100);
            cySrc = r.i32(104);
        }
        const QRectF dest(xDest, yDest, cxDest, cyDest);
        if (cbBmi == 0) {
            ropFill(dest, rec.type == EMR_BITBLT || rec.type == EMR_STRETCHBLT ? rop : 0);
            return;
        }
        const bool alpha = rec.type == EMR_ALPHABLEND && ((rop >> 24) & AC_SRC_ALPHA);
        QImage img = decodeOnce(r.sub(offBmi, cbBmi), r.sub(offBits, cbBits), alpha);
        QRectF src(xSrc, ySrc, cxSrc, cySrc);
        if (finite(srcXform) && srcXform.isInvertible() && !srcXform.isIdentity())
            src = srcXform.mapRect(src);
        if (rec.type == EMR_ALPHABLEND) {
            blit(img, src, dest, SRCCOPY, ((rop >> 16) & 0xFF) / 255.0);
            return;
        }
        if (rec.type == EMR_TRANSPARENTBLT) {
            // The raster operation field carries the colour that stays see-through.
            const QRgb key = colorRef(rop).rgb();
            img = img.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < img.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                        line[x] = 0;
            }
            blit(img, src, dest, SRCCOPY);
            return;
        }
        blit(img, src, dest, rop);
        return;
    }
    case EMR_SETDIBITSTODEVICE: {
        const int32_t xDest = r.i32(24), yDest = r.i32(28), xSrc = r.i32(32), ySrc = r.i32(36), cxSrc = r.i32(40),
                      cySrc = r.i32(44);
        const uint32_t offBmi = r.u32(48), cbBmi = r.u32(52), offBits = r.u32(56), cbBits = r.u32(60);
        if (cbBmi == 0)
            return;
        const ByteReader info = r.sub(offBmi, cbBmi);
        const QImage img = decodeDib(info, r.sub(offBits, cbBits));
        const bool bottomUp = info.u32(0) >= BITMAPINFOHEADER_SIZE ? info.i32(8) > 0 : true;
        const double top = bottomUp ? double(img.height()) - ySrc - cySrc : ySrc;
        // One bitmap pixel per pixel of the reference device, from the mapped destination.
        const QTransform page = dc_.world * pageTransform();
        const double s = std::sqrt(std::abs(page.m11() * page.m22() - page.m12() * page.m21()));
        if (!(s > 0) || !std::isfinite(s))
            return;
        blit(img, QRectF(xSrc, top, cxSrc, cySrc), QRectF(QPointF(xDest, yDest), QSizeF(cxSrc / s, cySrc / s)),
             SRCCOPY);
        return;
    }
    default: skip(rec.type); return;
    }
}

} // namespace tabulo::emf::playback
