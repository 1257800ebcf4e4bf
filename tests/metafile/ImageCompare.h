#pragma once

// Image comparison shared by the metafile tests and the fidelity tool: structural similarity
// (SSIM) on luminance with an 11×11 Gaussian window (σ = 1.5), computed in horizontal bands
// so a picture of tens of megapixels needs only a few bands of memory.

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tabulo::test {

// The image's colour channels as an opaque 32-bit RGB image. LibreOffice's rendered PNGs
// hold the picture already painted on white in their colours, with a coverage alpha beside
// them (measured: their colours equal, to the byte, the same picture rendered opaque);
// painting them over white once more lightened every antialiased pixel, text most of all.
inline QImage colourChannels(const QImage& image)
{
    const QImage in = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QImage out(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(in.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < in.width(); ++x)
            dst[x] = qRgb(qRed(src[x]), qGreen(src[x]), qBlue(src[x]));
    }
    return out;
}

inline std::vector<float> luminance(const QImage& rgb, int y0, int y1)
{
    const int w = rgb.width();
    std::vector<float> out(size_t(w) * size_t(y1 - y0));
    for (int y = y0; y < y1; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        float* o = out.data() + size_t(y - y0) * size_t(w);
        for (int x = 0; x < w; ++x)
            o[x] = 0.299f * qRed(line[x]) + 0.587f * qGreen(line[x]) + 0.114f * qBlue(line[x]);
    }
    return out;
}

// Separable Gaussian blur of a w×h plane, edges clamped.
inline void gaussian(std::vector<float>& plane, int w, int h)
{
    static const float k[11] = {0.00102f, 0.00760f, 0.03600f, 0.10936f, 0.21301f, 0.26601f,
                                0.21301f, 0.10936f, 0.03600f, 0.00760f, 0.00102f};
    std::vector<float> tmp(plane.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -5; i <= 5; ++i)
                s += k[i + 5] * plane[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -5; i <= 5; ++i)
                s += k[i + 5] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            plane[size_t(y) * w + x] = s;
        }
}

// Mean SSIM of two images of the same size (composited on white first).
inline double ssim(const QImage& first, const QImage& second)
{
    if (first.size() != second.size() || first.isNull())
        return 0;
    const QImage a = colourChannels(first), b = colourChannels(second);
    const int w = a.width(), h = a.height();
    const float c1 = (0.01f * 255) * (0.01f * 255), c2 = (0.03f * 255) * (0.03f * 255);
    const int band = 256, halo = 5;
    double sum = 0;
    for (int y0 = 0; y0 < h; y0 += band) {
        const int y1 = std::min(h, y0 + band);
        const int ya = std::max(0, y0 - halo), yb = std::min(h, y1 + halo);
        const int bh = yb - ya;
        std::vector<float> la = luminance(a, ya, yb), lb = luminance(b, ya, yb);
        std::vector<float> aa(la.size()), bb(la.size()), ab(la.size());
        for (size_t i = 0; i < la.size(); ++i) {
            aa[i] = la[i] * la[i];
            bb[i] = lb[i] * lb[i];
            ab[i] = la[i] * lb[i];
        }
        gaussian(la, w, bh);
        gaussian(lb, w, bh);
        gaussian(aa, w, bh);
        gaussian(bb, w, bh);
        gaussian(ab, w, bh);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y - ya) * w + x;
                const float ma = la[i], mb = lb[i];
                const float va = aa[i] - ma * ma, vb = bb[i] - mb * mb, cov = ab[i] - ma * mb;
                sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            }
    }
    return sum / (double(w) * double(h));
}

} // namespace tabulo::test
