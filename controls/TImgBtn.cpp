/*
 * Drives a picture button's states from Qt mouse events. Each event is turned into a TWMMouse
 * record and passed to one of the four handlers, which switch the shown picture and call the
 * optional callbacks. Enter and leave reach pointerMoved from enterEvent, from leaveEvent and,
 * while a button is held, from mouseMoveEvent, so each border crossing gives one notice. Each
 * handler returns at once unless the button is enabled and Supported; the base class still tracks
 * clicks in either case.
 */
#include "controls/TImgBtn.h"

#include <QEnterEvent>
#include <QMouseEvent>

namespace tabulo {

TImgBtn::TImgBtn(QWidget* parent) : TImage(parent)
{}

void TImgBtn::SetPic(const QImage& value)
{
    SetPicture(value);
    pic_ = value;
}

void TImgBtn::SetPicDown(const QImage& value)
{
    picDown_ = value;
}

void TImgBtn::SetPicUp(const QImage& value)
{
    picUp_ = value;
}

void TImgBtn::SetPicDisable(const QImage& value)
{
    picDisable_ = value;
    // While enabled, the new picture waits for the next SetEnabled(false).
    if (!enabled_)
        SetPicture(value);
}

void TImgBtn::SetEnabled(bool value)
{
    setEnabled(value);
    enabled_ = value;
    // PicUp is shown even when the pointer is outside, until the next state change.
    SetPicture(value ? picUp_ : picDisable_);
}

void TImgBtn::CMMouseEnter(TWMMouse& Msg)
{
    if (!guardPasses())
        return;
    mouseInside_ = true;
    // Coming back in with the button still held, for example after a press and a drag out, shows
    // PicDown again.
    SetPicture(buttonDown_ ? picDown_ : picUp_);
    if (OnMouseEnter)
        OnMouseEnter(Msg);
}

void TImgBtn::CMMouseLeave(TWMMouse& Msg)
{
    if (!guardPasses())
        return;
    mouseInside_ = false;
    // Leaving always shows Pic, even while the button is held.
    SetPicture(pic_);
    if (OnMouseLeave)
        OnMouseLeave(Msg);
}

void TImgBtn::WMLButtonDown(TWMMouse& Msg)
{
    if (!guardPasses())
        return;
    buttonDown_ = true;
    if (mouseInside_)
        SetPicture(picDown_);
    if (OnMouseDown)
        OnMouseDown(Msg);
}

void TImgBtn::WMLButtonUp(TWMMouse& Msg)
{
    if (!guardPasses())
        return;
    buttonDown_ = false;
    // After a drag out, mouseInside_ is false, so Pic stays shown on release.
    if (mouseInside_)
        SetPicture(picUp_);
    if (OnMouseUp)
        OnMouseUp(Msg);
}

TWMMouse TImgBtn::message(unsigned msg, const QPoint& pos, Qt::MouseButtons buttons) const
{
    TWMMouse m;
    m.Msg = msg;
    // Only the left button is reported; on its release it is no longer held, so Keys is 0.
    m.Keys = (buttons & Qt::LeftButton) ? MK_LBUTTON : 0;
    m.XPos = pos.x();
    m.YPos = pos.y();
    return m;
}

void TImgBtn::pointerMoved(bool inside, const QPoint& pos, Qt::MouseButtons buttons)
{
    if (inside == pointerInside_)
        return;
    pointerInside_ = inside;
    TWMMouse m = message(inside ? CM_MOUSEENTER : CM_MOUSELEAVE, pos, buttons);
    if (inside)
        CMMouseEnter(m);
    else
        CMMouseLeave(m);
}

void TImgBtn::enterEvent(QEnterEvent* event)
{
    pointerMoved(true, event->position().toPoint(), event->buttons());
    event->accept();
}

void TImgBtn::leaveEvent(QEvent* event)
{
    // A leave event carries no position, so the cursor's current position is used and no buttons
    // are reported.
    pointerMoved(false, mapFromGlobal(QCursor::pos()), Qt::NoButton);
    event->accept();
}

void TImgBtn::mouseMoveEvent(QMouseEvent* event)
{
    // Without mouse tracking moves arrive only while a button is held, which is exactly
    // when Qt's own enter and leave notices are held back.
    const QPoint pos = event->position().toPoint();
    pointerMoved(rect().contains(pos), pos, event->buttons());
    event->accept();
}

void TImgBtn::mousePressEvent(QMouseEvent* event)
{
    // The base runs first, so click tracking starts even when the guard blocks WMLButtonDown.
    TImage::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    TWMMouse m = message(WM_LBUTTONDOWN, event->position().toPoint(), event->buttons());
    WMLButtonDown(m);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event)
{
    // The base handling raises OnClick first, so a click handler that swaps the pictures
    // sees its new PicUp shown by the release handling that follows.
    TImage::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    TWMMouse m = message(WM_LBUTTONUP, event->position().toPoint(), event->buttons());
    WMLButtonUp(m);
}

} // namespace tabulo
