#include "app/SkinnedFrame.h"

#include "controls/TImage.h"
#include "controls/TImgBtn.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

namespace tabulo {

void InstallFontSubstitutes()
{
    // Liberation Sans has Arial's metrics, so captions sized for the old faces still fit.
    for (const char* face : {"MS Sans Serif", "Arial"}) {
        const QString name = QString::fromLatin1(face);
        if (!QFont::substitutes(name).contains(QStringLiteral("Liberation Sans")))
            QFont::insertSubstitution(name, QStringLiteral("Liberation Sans"));
    }
}

QRegion RoundedWindowRegion(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    if (w <= 0 || h <= 0)
        return QRegion();
    // Rows cut from each end of the outline's first and last two rows: a 6 x 6 ellipse
    // leaves two pixels out of its outermost row and one out of the next.
    static const int inset[] = {2, 1};
    QRegion region;
    const int rounded = std::min(2, h / 2);
    for (int i = 0; i < rounded; ++i) {
        const int cut = std::min(inset[i], w / 2);
        region += QRect(cut, i, w - 2 * cut, 1);
        region += QRect(cut, h - 1 - i, w - 2 * cut, 1);
    }
    region += QRect(0, rounded, w, h - 2 * rounded);
    return region;
}

CaptionButtonPlaces CaptionButtonPlacesFor(int windowWidth)
{
    return {QPoint(windowWidth - 87, 3), QPoint(windowWidth - 62, 3), QPoint(windowWidth - 37, 3)};
}

QPoint StatusLinePlace(const QRect& bottomBar, int bodyWidth)
{
    return QPoint(bottomBar.left() + bodyWidth / 2 - 10, bottomBar.top() + 6);
}

QRect MaximisedGeometry(const QRect& screen, const QRect& available)
{
    if (available.isValid() && available != screen)
        return available;
    return QRect(screen.topLeft(), QSize(screen.width(), std::max(1, screen.height() - kMaximisedBottomGap)));
}

QImage ComposeTitleBar(const QImage& strip, QSize target, int edge, int band)
{
    QImage bar(std::max(1, target.width()), std::max(1, target.height()), QImage::Format_RGB32);
    bar.fill(Qt::black);
    if (strip.isNull())
        return bar;
    QPainter p(&bar);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Plain copies: left end, the stretched middle column, right end. Rows of the band below
    // the bar's height fall outside the picture.
    p.drawImage(QRect(0, 0, edge, band), strip, QRect(0, 0, edge, band));
    const int middle = bar.width() - 2 * edge;
    if (middle > 0)
        p.drawImage(QRect(edge, 0, middle, band), strip, QRect(edge, 0, 1, band));
    p.drawImage(QRect(bar.width() - edge, 0, edge, band), strip, QRect(strip.width() - edge, 0, edge, band));
    return bar;
}

void BuildTitleBar(TImage* target, const QImage& strip, int edge, int band)
{
    target->SetPicture(ComposeTitleBar(strip, target->size(), edge, band));
}

void SliceButtonImages(TImgBtn* button, const QImage& source, int w, int h, int x, int y)
{
    const QImage rest = source.copy(x, y, w, h);
    const QImage hover = source.copy(x, y + h, w, h);
    const QImage pressed = source.copy(x, y + 2 * h, w, h);
    button->SetPic(rest);
    button->SetPicUp(hover);
    button->SetPicDown(pressed);
}

void DrawIconAndCaption(QImage& titleBar, const QImage& icon, const QString& caption, CaptionStyle style)
{
    QPainter p(&titleBar);
    if (!icon.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(10, 5, 16, 16), icon);
    }
    // "MS Sans Serif" 8 point is the face a fresh drawing surface starts with; the creation
    // handler alone makes it bold 12 point. Pixel sizes keep it the same on every screen.
    QFont font(QStringLiteral("MS Sans Serif"));
    if (style == CaptionStyle::Creation) {
        font.setPixelSize(16);
        font.setBold(true);
    } else {
        font.setPixelSize(11);
    }
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    const QRect box(34, 2, CaptionRightEdge(style) - 34, titleBar.height() - 2);
    p.setClipRect(box);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}

} // namespace tabulo
