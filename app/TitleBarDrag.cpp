/*
 * Lets the window be dragged by its title bar. Each left press, unless the window is maximised,
 * first asks the systemMove callback to hand the drag to the window system. If that fails, the
 * press records the cursor's offset from the window, and each move keeps the window at that
 * offset. Release, double-click or a move without the left button ends the manual drag.
 */
#include "app/TitleBarDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace tabulo {

bool TitleBarDrag::StartSystemMove(QWidget* window)
{
    QWindow* handle = window ? window->windowHandle() : nullptr;
    // False when the window has no native handle yet or the platform refuses, which leads press to
    // the manual move.
    return handle && handle->startSystemMove();
}

TitleBarDrag::TitleBarDrag(QWidget* window, QWidget* titleBar, Maximised maximised, SystemMove systemMove)
    : QObject(titleBar), window_(window), titleBar_(titleBar), maximised_(std::move(maximised)),
      systemMove_(std::move(systemMove))
{
    if (!maximised_)
        maximised_ = [w = window_] { return w->isMaximized() || w->isFullScreen(); };
    titleBar_->installEventFilter(this);
}

void TitleBarDrag::press(Qt::MouseButton button, const QPoint& globalPos)
{
    // A new press always discards any state left over from an earlier drag.
    state_ = State::Idle;
    if (button != Qt::LeftButton || maximised_())
        return;
    if (systemMove_ && systemMove_(window_)) {
        state_ = State::SystemMove;
        return;
    }
    state_ = State::ManualMove;
    // With the window at (100, 50) and a press at (130, 60), the offset is (30, 10). A move to
    // (200, 80) then puts the window at (170, 70).
    grabOffset_ = globalPos - window_->pos();
}

void TitleBarDrag::move(Qt::MouseButtons buttons, const QPoint& globalPos)
{
    if (state_ != State::ManualMove)
        return;
    // A release we never saw (the pointer grabbed elsewhere) ends the drag.
    if (!(buttons & Qt::LeftButton)) {
        state_ = State::Idle;
        return;
    }
    window_->move(globalPos - grabOffset_);
}

void TitleBarDrag::release(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        state_ = State::Idle;
}

bool TitleBarDrag::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == titleBar_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            press(e->button(), e->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            move(e->buttons(), e->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseButtonRelease: release(static_cast<QMouseEvent*>(event)->button()); break;
        case QEvent::MouseButtonDblClick:
            // The second press of a double-click maximises or restores; it drags nothing.
            state_ = State::Idle;
            break;
        default: break;
        }
    }
    // Events are never consumed, so the title bar still sees its clicks, such as a double-click.
    return QObject::eventFilter(watched, event);
}

} // namespace tabulo
