/*
 * Tests TitleBarDrag, which moves a frameless window while the left button is dragged on its title
 * bar. On a move it asks a callback whether the window system will take the move. If not, it moves
 * the window itself, keeping the pointer's offset from the press; a maximised window or another
 * button starts nothing. The tests send mouse events through the title bar, or call press and move
 * directly, then check the state the drag ends in, the window's place and how often the window
 * system was asked.
 */
#include "app/TitleBarDrag.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

using namespace tabulo;

namespace {

using State = TitleBarDrag::State;

struct Step {
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QPoint global;
};

// A press holds the pressed button, a release holds none, and a move keeps the buttons it is
// given.
Step Press(QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    return {QEvent::MouseButtonPress, b, b, p};
}
Step Move(QPoint p, Qt::MouseButtons held = Qt::LeftButton)
{
    return {QEvent::MouseMove, Qt::NoButton, held, p};
}
Step Release(QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    return {QEvent::MouseButtonRelease, b, Qt::NoButton, p};
}
Step DoubleClick(QPoint p)
{
    return {QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, p};
}

} // namespace

// Each script runs on a fresh window at (100, 100) whose title bar sends the steps through
// the drag; the window system accepts or refuses the move, and the window may be maximised.
TEST(TitleBarDrag, StateMachine)
{
    // Worked through the first case: the press at (150, 110) is 50, 10 from the window's corner.
    // The first move asks the window system once and, refused, puts the window at (110, 120), and
    // the move to (250, 90) puts it at (200, 80).
    struct Case {
        const char* name;
        bool systemAccepts;
        bool maximised;
        std::vector<Step> steps;
        State endState;
        // In the lost-release case, the second press at (200, 140) takes a new offset of 90, 20
        // from (110, 120) and asks again, so the move to (210, 140) gives (120, 120).
        QPoint endPos;
        int systemMoves; // how often the window system was asked
    } cases[] = {
        {"manual drag follows the pointer",
         false,
         false,
         {Press({150, 110}), Move({160, 130}), Move({250, 90})},
         State::ManualMove,
         {200, 80},
         1},
        {"release ends the manual drag",
         false,
         false,
         {Press({150, 110}), Move({160, 130}), Release({160, 130}),
          Move(
              {
                  400,
                  400,
              },
              Qt::NoButton)},
         State::Idle,
         {110, 120},
         1},
        {"a press whose release was lost starts over",
         false,
         false,
         {Press({150, 110}), Move({160, 130}), Press({200, 140}), Move({210, 140})},
         State::ManualMove,
         {120, 120},
         2},
        {"the window system takes the move",
         true,
         false,
         {Press({150, 110}), Move({160, 130}), Move({250, 90})},
         State::SystemMove,
         {100, 100},
         1},
        {"a maximised window does not move",
         false,
         true,
         {Press({150, 110}), Move({160, 130})},
         State::Idle,
         {100, 100},
         0},
        {"the right button does not move",
         false,
         false,
         {Press({150, 110}, Qt::RightButton), Move({160, 130}, Qt::RightButton)},
         State::Idle,
         {100, 100},
         0},
        {"a double-click drags nothing",
         false,
         false,
         {Press({150, 110}), Release({150, 110}), DoubleClick({150, 110}), Move({200, 200})},
         State::Idle,
         {100, 100},
         1},
        {"a second press starts over from the window's new place",
         false,
         false,
         {Press({150, 110}), Move({170, 110}), Release({170, 110}), Press({170, 110}), Move({170, 150})},
         State::ManualMove,
         {120, 140},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, Qt::FramelessWindowHint);
        window.setGeometry(100, 100, 300, 200);
        QWidget titleBar(&window);
        titleBar.setGeometry(0, 0, 300, 33);
        int asked = 0;
        // The first callback reports the window as maximised or not as the case says. The second
        // stands for the window system: it checks it is given this window, counts the call, and
        // accepts or refuses.
        TitleBarDrag drag(
            &window, &titleBar, [&] { return c.maximised; },
            [&](QWidget* w) {
                EXPECT_EQ(w, &window);
                ++asked;
                return c.systemAccepts;
            });
        window.show();
        // Moved again after show, and asserted, so every case starts from (100, 100).
        window.move(100, 100);
        ASSERT_EQ(window.pos(), QPoint(100, 100));
        for (const Step& s : c.steps) {
            // Local positions are mapped from the global ones, and the expected places follow the
            // global ones.
            QMouseEvent event(s.type, titleBar.mapFromGlobal(s.global), s.global, s.button, s.buttons, Qt::NoModifier);
            QApplication::sendEvent(&titleBar, &event);
        }
        EXPECT_EQ(drag.state(), c.endState);
        EXPECT_EQ(window.pos(), c.endPos);
        EXPECT_EQ(asked, c.systemMoves);
    }
}

// Qt delivers moves without a button only to widgets that track the mouse, so a release
// lost to another grab is noticed on the next move the drag is given.
TEST(TitleBarDrag, AMoveWithoutTheButtonEndsTheDrag)
{
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 300, 200);
    QWidget titleBar(&window);
    TitleBarDrag drag(
        &window, &titleBar, [] { return false; }, [](QWidget*) { return false; });
    window.show();
    window.move(100, 100);
    drag.press(Qt::LeftButton, {150, 110});
    // A move with no button held ends the drag at once.
    drag.move(Qt::NoButton, {170, 130});
    EXPECT_EQ(drag.state(), State::Idle);
    // Without a new press, this later move leaves the window where it was even though the button
    // is held.
    drag.move(Qt::LeftButton, {300, 300});
    EXPECT_EQ(window.pos(), QPoint(100, 100));
}
