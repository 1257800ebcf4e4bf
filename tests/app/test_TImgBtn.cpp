/*
 * Tests the image button's state machine by sending it the enter, leave and mouse events Qt
 * delivers. It then reads back the button's inside and pressed flags, the picture it chooses and
 * the colour it paints. Each picture is one distinct colour, so a single pixel of a grab tells
 * which one is shown. The harness logs each raised handler as one letter, and each handler also
 * checks the message constant it gets, so both the order and the kind of events are compared as a
 * string. Further tests cover the unsupported and disabled modes, writing pictures at any time, a
 * click handler that swaps pictures, and a button without a picture.
 */
#include "controls/TImgBtn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QWidget>

#include <string>
#include <vector>

using namespace tabulo;

namespace {

QImage Solid(QRgb colour)
{
    // The picture is the same size as the button, so it fills a grab of it.
    QImage image(25, 31, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

const QImage kPic = Solid(qRgb(255, 128, 0));
const QImage kPicUp = Solid(qRgb(0, 0, 255));
const QImage kPicDown = Solid(qRgb(0, 160, 0));
const QImage kPicDisable = Solid(qRgb(128, 128, 128));

// The colour the button paints in its middle: what the user sees of it.
QRgb Shown(TImgBtn& button)
{
    // (12, 15) is the middle of a 25 x 31 button. Masking drops the alpha so colours compare as
    // plain RGB.
    return button.grab().toImage().pixel(12, 15) & 0xFFFFFF;
}

// Drives a button with the mouse events Qt delivers and records what it raises.
struct Harness {
    TImgBtn button;
    std::string log; // one letter per raised event: E L D U, C for click, B for double-click

    // Pic, PicUp and PicDown are set here but not PicDisable, which only the test that needs it
    // sets.
    Harness()
    {
        button.resize(25, 31);
        button.SetPic(kPic);
        button.SetPicUp(kPicUp);
        button.SetPicDown(kPicDown);
        button.OnMouseEnter = [this](const TWMMouse& m) {
            EXPECT_EQ(m.Msg, CM_MOUSEENTER);
            log += 'E';
        };
        button.OnMouseLeave = [this](const TWMMouse& m) {
            EXPECT_EQ(m.Msg, CM_MOUSELEAVE);
            log += 'L';
        };
        button.OnMouseDown = [this](const TWMMouse& m) {
            EXPECT_EQ(m.Msg, WM_LBUTTONDOWN);
            log += 'D';
        };
        button.OnMouseUp = [this](const TWMMouse& m) {
            EXPECT_EQ(m.Msg, WM_LBUTTONUP);
            log += 'U';
        };
        QObject::connect(&button, &TImage::OnClick, [this] { log += 'C'; });
        QObject::connect(&button, &TImage::OnDblClick, [this] { log += 'B'; });
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button_, Qt::MouseButtons held)
    {
        QMouseEvent e(type, pos, button.mapToGlobal(pos), button_, held, Qt::NoModifier);
        QApplication::sendEvent(&button, &e);
    }

    // Steps: 'e' pointer enters, 'l' pointer leaves (no button), 'o' moves out while the
    // button is held, 'i' moves back in while held, 'd' press inside, 'u' release at the
    // pointer's side, 'x' release outside, '2' the second press of a double-click.
    void play(const std::string& steps)
    {
        // Tracks which side of the button the pointer last went to, so 'u' releases where the
        // pointer is.
        bool inside = false;
        for (char s : steps) {
            switch (s) {
            case 'e': {
                QEnterEvent e(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
                QApplication::sendEvent(&button, &e);
                inside = true;
                break;
            }
            case 'l': {
                QEvent e(QEvent::Leave);
                QApplication::sendEvent(&button, &e);
                inside = false;
                break;
            }
            case 'o':
                // x = 60 lies beyond the 25 pixel width. The left button is held but does not
                // change.
                mouse(QEvent::MouseMove, {60, 5}, Qt::NoButton, Qt::LeftButton);
                inside = false;
                break;
            case 'i':
                mouse(QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::LeftButton);
                inside = true;
                break;
            case 'd': mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton); break;
            case '2': mouse(QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton, Qt::LeftButton); break;
            case 'u':
                mouse(QEvent::MouseButtonRelease, inside ? QPoint(5, 5) : QPoint(60, 5), Qt::LeftButton, Qt::NoButton);
                break;
            // An unknown letter fails the test and ends this play.
            default: FAIL() << "unknown step " << s;
            }
        }
    }
};

// The steps played and what must hold after them: the two flags, the picture chosen (which also
// gives the expected painted colour) and the events logged.
struct StateCase {
    const char* name;
    const char* steps;
    bool inside;
    bool down;
    const QImage* shown;
    const char* events;
};

} // namespace

TEST(TImgBtnTest, StateMachineFollowsTheMouse)
{
    // Leaving while held raises L, and a release outside raises U but no C. C is logged before U,
    // and the second press of a double-click raises B instead of D, with no click on its release.
    const std::vector<StateCase> cases = {
        {"rest", "", false, false, &kPic, ""},
        {"hover", "e", true, false, &kPicUp, "E"},
        {"hover then away", "el", false, false, &kPic, "EL"},
        {"pressed over", "ed", true, true, &kPicDown, "ED"},
        {"click", "edu", true, false, &kPicUp, "EDCU"},
        {"press, leave, release outside: no click", "edou", false, false, &kPic, "EDLU"},
        {"press, leave, come back, release: click", "edoiu", true, false, &kPicUp, "EDLECU"},
        {"held while away keeps Pic", "edo", false, true, &kPic, "EDL"},
        {"double-click: no second press, no second click", "edu2u", true, false, &kPicUp, "EDCUBU"},
        {"second click after a plain one", "edudu", true, false, &kPicUp, "EDCUDCU"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.play(c.steps);
        EXPECT_EQ(h.button.MouseInside(), c.inside);
        EXPECT_EQ(h.button.ButtonDown(), c.down);
        EXPECT_EQ(h.button.Picture(), *c.shown);
        // Each picture is one colour, so its own corner pixel stands for the colour painted.
        EXPECT_EQ(Shown(h.button), c.shown->pixel(0, 0) & 0xFFFFFF);
        EXPECT_EQ(h.log, c.events);
    }
}

TEST(TImgBtnTest, QtsDeferredLeaveAfterReleaseOutsideIsNotRepeated)
{
    Harness h;
    h.play("edou");
    // The leave Qt sends after a release outside adds nothing, because L was raised when the
    // pointer went out.
    h.play("l"); // what Qt delivers once the grab ends
    EXPECT_EQ(h.log, "EDLU");
}

TEST(TImgBtnTest, UnsupportedButtonIgnoresThePointerButStillClicks)
{
    Harness h;
    // When unsupported, the button ignores the pointer and press states and lets only the click
    // through.
    h.button.SetSupported(false);
    h.play("edu");
    EXPECT_EQ(h.log, "C");
    EXPECT_EQ(h.button.Picture(), kPic);
    EXPECT_FALSE(h.button.MouseInside());
    EXPECT_FALSE(h.button.ButtonDown());
}

TEST(TImgBtnTest, EnablingShowsPicUpAndDisablingPicDisable)
{
    Harness h;
    h.button.SetPicDisable(kPicDisable);
    EXPECT_EQ(h.button.Picture(), kPic) << "PicDisable is shown only while disabled";

    h.button.SetEnabled(false);
    EXPECT_EQ(h.button.Picture(), kPicDisable);
    EXPECT_FALSE(h.button.isEnabled()) << "a disabled button gets no clicks";
    TWMMouse m;
    // Handlers called directly while the button is disabled change no state, picture or log.
    h.button.CMMouseEnter(m);
    h.button.WMLButtonDown(m);
    EXPECT_FALSE(h.button.MouseInside());
    EXPECT_FALSE(h.button.ButtonDown());
    EXPECT_EQ(h.button.Picture(), kPicDisable);
    EXPECT_EQ(h.log, "");

    h.button.SetEnabled(true);
    // Enabling shows PicUp even though the pointer is not over the button. Leaving then shows Pic.
    EXPECT_EQ(h.button.Picture(), kPicUp) << "enabling shows the hover picture, not Pic";
    h.play("el");
    EXPECT_EQ(h.button.Picture(), kPic);
}

TEST(TImgBtnTest, WritingPicShowsItAtOnceInEveryState)
{
    const QImage fresh = Solid(qRgb(1, 2, 3));
    // At rest, hovered and pressed, a new Pic is painted at once. The same holds below for a
    // disabled button with no PicDisable set.
    for (const char* steps : {"", "e", "ed"}) {
        SCOPED_TRACE(steps);
        Harness h;
        h.play(steps);
        h.button.SetPic(fresh);
        EXPECT_EQ(Shown(h.button), qRgb(1, 2, 3) & 0xFFFFFF);
        EXPECT_EQ(h.button.Pic(), fresh);
    }
    Harness disabled;
    disabled.button.SetEnabled(false);
    disabled.button.SetPic(fresh);
    EXPECT_EQ(Shown(disabled.button), qRgb(1, 2, 3) & 0xFFFFFF);

    Harness h;
    h.button.SetPicUp(fresh);
    h.button.SetPicDown(fresh);
    // Writing PicUp and PicDown while at rest leaves Pic painted.
    EXPECT_EQ(Shown(h.button), kPic.pixel(0, 0) & 0xFFFFFF) << "PicUp and PicDown are stores only";
}

TEST(TImgBtnTest, ClickHandlerThatSwapsPicturesSeesItsNewPicUpShown)
{
    Harness h;
    const QImage restore = Solid(qRgb(9, 9, 9));
    // The handler runs before the release is finished, so the picture chosen afterwards is the
    // PicUp it just wrote.
    QObject::connect(&h.button, &TImage::OnClick, [&] { h.button.SetPicUp(restore); });
    h.play("edu");
    EXPECT_EQ(h.button.Picture(), restore);
}

TEST(TImgBtnTest, EmptyPictureStillReceivesClicks)
{
    TImgBtn button;
    button.resize(25, 31);
    int clicks = 0;
    QObject::connect(&button, &TImage::OnClick, [&] { ++clicks; });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), button.mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), button.mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    QApplication::sendEvent(&button, &release);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button.Picture().isNull());

    // It paints nothing: what lies under it shows through.
    QWidget under;
    under.resize(40, 40);
    QPalette palette = under.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    under.setPalette(palette);
    under.setAutoFillBackground(true);
    TImgBtn empty(&under);
    empty.setGeometry(5, 5, 25, 31);
    // (17, 20) lies inside the button, which spans (5, 5) to (30, 36), yet it still shows the
    // parent's green.
    EXPECT_EQ(under.grab().toImage().pixel(17, 20) & 0xFFFFFF, qRgb(10, 200, 30) & 0xFFFFFF);
}
