#include "controls/ToolbarButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace tabulo {

namespace {

// Light enough to be seen on the dark skin, faint enough that the white caption stays the
// brightest thing on the button.
const QColor kHoverVeil(255, 255, 255, 36);
const QColor kHoverEdge(255, 255, 255, 110);
const QColor kPressedVeil(0, 0, 0, 72);
const QColor kPressedEdge(255, 255, 255, 80);

} // namespace

ToolbarButton::ToolbarButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
}

void ToolbarButton::setPointerInside(bool inside)
{
    if (pointerInside_ == inside)
        return;
    pointerInside_ = inside;
    update();
}

void ToolbarButton::enterEvent(QEnterEvent* event)
{
    setPointerInside(true);
    QToolButton::enterEvent(event);
}

void ToolbarButton::leaveEvent(QEvent* event)
{
    setPointerInside(false);
    QToolButton::leaveEvent(event);
}

void ToolbarButton::hideEvent(QHideEvent* event)
{
    setPointerInside(false);
    QToolButton::hideEvent(event);
}

void ToolbarButton::mouseReleaseEvent(QMouseEvent* event)
{
    QToolButton::mouseReleaseEvent(event);
    // The click may have opened a menu or a modal dialog: it owns the pointer now, and the
    // leave notice this button would have had goes to it instead.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        setPointerInside(false);
}

bool ToolbarButton::event(QEvent* event)
{
    // A modal dialog shown over the window takes the pointer without a leave notice.
    if (event->type() == QEvent::WindowBlocked)
        setPointerInside(false);
    return QToolButton::event(event);
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (isEnabled() && (isDown() || pointerInside_)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(isDown() ? kPressedEdge : kHoverEdge);
        painter.setBrush(isDown() ? kPressedVeil : kHoverVeil);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter.restore();
    }
    // The style then draws only the glyph and the caption, in the palette's white, at the
    // place they have at rest: no panel of its own, no shift when pressed.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On | QStyle::State_Raised
                      | QStyle::State_HasFocus);
    option.state |= QStyle::State_AutoRaise;
    option.activeSubControls = QStyle::SC_None;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

} // namespace tabulo
