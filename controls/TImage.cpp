/*
 * Shows one QImage and turns left-button mouse input into click and double-click signals. Each
 * setter stores its value and calls update(), so the next paintEvent uses it. The mouse handlers
 * share trackingClick_, which a press sets and a release or double-click clears.
 */
#include "controls/TImage.h"

#include <QMouseEvent>
#include <QPainter>

namespace tabulo {

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // The control is not treated as covering its whole area, so parts the picture leaves uncovered
    // show what lies behind.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImage::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void TImage::SetStretch(bool stretch)
{
    stretch_ = stretch;
    update();
}

void TImage::SetTransparent(bool transparent)
{
    transparent_ = transparent;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return; // an empty picture paints nothing; clicks still arrive
    QPainter painter(this);
    // SourceOver blends the picture by its alpha; Source replaces the pixels beneath, alpha
    // included.
    if (transparent_)
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    else
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Stretching scales the picture to the control; otherwise it is drawn at its own size and
    // clipped.
    if (stretch_)
        painter.drawImage(rect(), picture_);
    else
        painter.drawImage(QPoint(0, 0), picture_);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        trackingClick_ = true;
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // A release outside the control cancels the click; a release after a double-click raises
    // nothing.
    const bool click = trackingClick_ && rect().contains(event->position().toPoint());
    trackingClick_ = false;
    if (click)
        emit OnClick();
    event->accept();
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        trackingClick_ = false;
        emit OnDblClick();
    }
    event->accept();
}

} // namespace tabulo
