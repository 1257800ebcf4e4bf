#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QWidget;

namespace tabulo {

// Moves a frameless window by its title bar. A left press on the bar of a window that is
// not maximised hands the move to the window system (QWindow::startSystemMove); where the
// window system refuses (no window manager, or one without the move protocol), the window
// follows the pointer itself until the button comes up. A maximised window never moves and
// other buttons do nothing. It watches the bar's events and lets every one through, so the
// bar still sees its presses and double-clicks.
class TitleBarDrag : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,
        SystemMove, // the window system drags; its release may never reach us
        ManualMove, // we drag: the window's corner keeps its distance to the pointer
    };

    // Asks the window system to move the window; false when it will not.
    using SystemMove = std::function<bool(QWidget* window)>;
    static bool StartSystemMove(QWidget* window);

    // Whether the window is maximised; by default what the window system says.
    using Maximised = std::function<bool()>;

    TitleBarDrag(QWidget* window, QWidget* titleBar, Maximised maximised = {}, SystemMove systemMove = StartSystemMove);

    State state() const { return state_; }

    // The three steps, also reachable directly; positions are global.
    void press(Qt::MouseButton button, const QPoint& globalPos);
    void move(Qt::MouseButtons buttons, const QPoint& globalPos);
    void release(Qt::MouseButton button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QWidget* titleBar_;
    Maximised maximised_;
    SystemMove systemMove_;
    State state_ = State::Idle;
    QPoint grabOffset_; // pointer minus the window's top-left, at the press
};

} // namespace tabulo
