/*
 * Checks the skinned main window: the rounded mask, the maximised geometry, caption drawing and
 * clipping, the layout of the frame pieces at many widths, font substitution, caption buttons cut
 * from the artwork grid, and maximise, restore, minimise, close and dragging. Cell cuts one button
 * picture from kImageM. Send and Click feed synthetic left-button events straight to a widget.
 * CaptionHeight measures how tall the drawn caption text is against the plain title strip.
 */
#include "app/Form1.h"
#include "app/SkinnedFrame.h"

#include "controls/TImage.h"
#include "controls/TImgBtn.h"
#include "resources/Artwork.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>

using namespace tabulo;

namespace {

QImage Cell(int column, int row)
{
    // column is a pixel offset into the grid (0, 25, 50 or 76 below). Row 0 holds the normal
    // picture, row 1 the PicUp one and row 2 the PicDown one.
    return QImage(artwork::kImageM).copy(column, row * kCellHeight, kCellWidth, kCellHeight);
}

void Send(QWidget* target, QEvent::Type type, QPoint local = {5, 5})
{
    // A press or double-click reports the left button as held, while a release reports no buttons
    // held. The global position comes from the target's own mapping.
    QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void Click(QWidget* target)
{
    Send(target, QEvent::MouseButtonPress);
    Send(target, QEvent::MouseButtonRelease);
}

int CaptionHeight(const QImage& bar, const QImage& strip)
{
    // Rows where the caption box holds near-white pixels the strip does not have there.
    int top = bar.height(), bottom = -1;
    // Only x 34 to 233 from row 2 down is scanned, which is the caption box. A hit is a pixel with
    // every channel above 235 where the strip, read at x clamped to kTitleEdge, is darker than
    // lightness 200.
    for (int y = 2; y < bar.height(); ++y) {
        for (int x = 34; x < 234 && x < bar.width(); ++x) {
            const QColor c = bar.pixelColor(x, y);
            const QColor s = strip.pixelColor(std::min(x, kTitleEdge), y);
            if (c.red() > 235 && c.green() > 235 && c.blue() > 235 && s.lightness() < 200) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // With no hit, top stays at the bar's height and bottom stays at −1, so the result is 0. Hits
    // from row 8 to row 19 give 12.
    return bottom < top ? 0 : bottom - top + 1;
}

} // namespace

TEST(SkinnedFrame, RoundedOutlineLeavesOutTheCornersOnly)
{
    for (const QSize size : {QSize(724, 534), QSize(1280, 994), QSize(400, 40)}) {
        SCOPED_TRACE(size.width());
        const QRegion region = RoundedWindowRegion(size);
        // At each corner, the corner pixel and its two edge neighbours are left out. The diagonal
        // pixel and the pixels two steps along each edge stay in, and the bounding rectangle is
        // still the full size.
        const int r = size.width() - 1, b = size.height() - 1;
        EXPECT_EQ(region.boundingRect(), QRect(QPoint(0, 0), size));
        const QPoint outside[] = {{0, 0}, {1, 0}, {0, 1},     {r, 0}, {r - 1, 0}, {r, 1},
                                  {0, b}, {1, b}, {0, b - 1}, {r, b}, {r - 1, b}, {r, b - 1}};
        for (QPoint p : outside)
            EXPECT_FALSE(region.contains(p)) << p.x() << "," << p.y();
        const QPoint inside[] = {{2, 0},     {1, 1},     {0, 2},     {r - 2, 0}, {r - 1, 1},     {r, 2},
                                 {2, b},     {1, b - 1}, {0, b - 2}, {r - 2, b}, {r - 1, b - 1}, {r, b - 2},
                                 {r / 2, 0}, {r / 2, b}, {0, b / 2}, {r, b / 2}};
        for (QPoint p : inside)
            EXPECT_TRUE(region.contains(p)) << p.x() << "," << p.y();
    }
}

TEST(SkinnedFrame, MaximisedGeometry)
{
    struct Case {
        QRect screen, available, expected;
    } cases[] = {
        // A bare screen: the whole width, 30 less high.
        {{0, 0, 1280, 1024}, {0, 0, 1280, 1024}, {0, 0, 1280, 994}},
        {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}, {1280, 0, 1920, 1050}},
        // A desktop with a panel: its work area.
        {{0, 0, 1920, 1080}, {0, 27, 1920, 1053}, {0, 27, 1920, 1053}},
        {{0, 0, 1920, 1080}, {64, 0, 1856, 1080}, {64, 0, 1856, 1080}},
    };
    // Streaming available.y() tells the failing case apart. Where the work area equals the screen,
    // the expected height is 30 less; otherwise the work area itself is expected.
    for (const Case& c : cases)
        EXPECT_EQ(MaximisedGeometry(c.screen, c.available), c.expected) << c.available.y();
}

TEST(SkinnedFrame, CaptionIsClippedAtTheRightEdgeOfItsStyle)
{
    const QString longCaption(60, u'W');
    for (CaptionStyle style : {CaptionStyle::Creation, CaptionStyle::Resize}) {
        // The bar is black and there is no icon, so any pixel that is not black was drawn by
        // DrawIconAndCaption. The 60-W caption is longer than either style's box.
        QImage bar(400, 33, QImage::Format_RGB32);
        bar.fill(Qt::black);
        DrawIconAndCaption(bar, QImage(), longCaption, style);
        const int edge = CaptionRightEdge(style);
        int beforeEdge = 0, pastEdge = 0, leftOfBox = 0;
        for (int y = 0; y < bar.height(); ++y) {
            for (int x = 0; x < bar.width(); ++x) {
                if (bar.pixel(x, y) == QColor(Qt::black).rgb())
                    continue;
                if (x < 34 || y < 2)
                    ++leftOfBox;
                else if (x >= edge)
                    ++pastEdge;
                else if (x >= edge - 15)
                    ++beforeEdge;
            }
        }
        EXPECT_GT(beforeEdge, 0) << "the caption runs up to its edge";
        EXPECT_EQ(pastEdge, 0) << "and not beyond";
        EXPECT_EQ(leftOfBox, 0);
    }
}

// Every width the window takes: the designed one, screens, and odd widths where halving
// the body rounds.
TEST(SkinnedFrame, LayoutAtEveryWidth)
{
    const QImage strip(artwork::kImageTop);
    ASSERT_FALSE(strip.isNull());
    TForm1 form{RunFunction{}};
    form.show();
    struct Case {
        int width, height;
        // Every expected point fits x = (width − 28) / 2 rounded down and y = height − 24. 724 and
        // 725 both give 348, and 1919 gives 945.
        QPoint status; // Label1's top-left
    } cases[] = {
        {724, 534, {348, 510}},  {725, 534, {348, 510}},    {800, 570, {386, 546}}, {1024, 738, {498, 714}},
        {1280, 994, {626, 970}}, {1919, 1050, {945, 1026}}, {400, 300, {186, 276}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        form.resize(c.width, c.height);
        ASSERT_EQ(form.size(), QSize(c.width, c.height));
        const int w = c.width;
        EXPECT_EQ(form.ImgBtnMin->geometry(), QRect(w - 87, 3, 25, 31));
        EXPECT_EQ(form.ImgBtnMax->geometry(), QRect(w - 62, 3, 25, 31));
        EXPECT_EQ(form.ImgBtnClose->geometry(), QRect(w - 37, 3, 25, 31));
        for (TImgBtn* button : {form.ImgBtnMin, form.ImgBtnMax, form.ImgBtnClose})
            EXPECT_EQ(form.childAt(button->geometry().center()), button) << "above the title bar";
        EXPECT_EQ(form.Label1->pos(), c.status);
        EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, w, 33));
        // Each side piece is 4 wide and fills the height between the 33-row title bar and the
        // 30-row bottom: 534 − 63 = 471.
        EXPECT_EQ(form.Image9->geometry(), QRect(0, 33, 4, c.height - 63));
        EXPECT_EQ(form.Image10->geometry(), QRect(w - 4, 33, 4, c.height - 63));
        EXPECT_EQ(form.Image2->geometry(), QRect(0, c.height - 30, w, 30));
        // The mask has to be rebuilt for the new size at every resize, not only once at creation.
        EXPECT_EQ(form.mask(), RoundedWindowRegion(form.size()));

        // The title bar: both 200-pixel ends as they are in the strip, its column 200
        // stretched between them, 33 rows of the strip's band. Left of the icon and right
        // of the caption box nothing is drawn over the strip.
        const QImage bar = form.Image1->Picture().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(bar.size(), QSize(w, 33));
        const QImage expectedRight = strip.copy(strip.width() - 200, 0, 200, 33).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(bar.copy(w - 200, 0, 200, 33), expectedRight);
        EXPECT_EQ(bar.copy(0, 0, 10, 33), strip.copy(0, 0, 10, 33).convertToFormat(QImage::Format_RGB32));
        EXPECT_EQ(bar.copy(134, 0, 66, 33), strip.copy(134, 0, 66, 33).convertToFormat(QImage::Format_RGB32));
        bool middleIsColumn200 = true;
        // At width 400 the two 200-pixel ends meet and this loop checks nothing, so only the end
        // comparisons apply.
        for (int x = 200; x < w - 200 && middleIsColumn200; ++x)
            for (int y = 0; y < 33; ++y)
                middleIsColumn200 = middleIsColumn200 && bar.pixel(x, y) == strip.pixel(200, y);
        EXPECT_TRUE(middleIsColumn200);
        // The icon sits at (10, 5).
        EXPECT_NE(bar.copy(10, 5, 16, 16), strip.copy(10, 5, 16, 16).convertToFormat(QImage::Format_RGB32));
    }
}

TEST(SkinnedFrame, CaptionIsBoldAtCreationAndPlainAfterAResize)
{
    const QImage strip = QImage(artwork::kImageTop).convertToFormat(QImage::Format_RGB32);
    TForm1 form{RunFunction{}};
    form.show();
    // This measurement has to come before any resize, because a resize redraws the caption in the
    // other style.
    const int created = CaptionHeight(form.Image1->Picture(), strip);
    form.resize(900, 600);
    const int resized = CaptionHeight(form.Image1->Picture(), strip);
    EXPECT_GT(created, 0);
    EXPECT_GT(resized, 0);
    EXPECT_GT(created, resized) << "bold 12 point at creation, the 8 point default after";
}

// Without the substitution fontconfig shows "MS Sans Serif" in a face of other metrics,
// and the designed captions no longer fit their buttons.
TEST(SkinnedFrame, SkinFacesShowInTheirMetricTwin)
{
    TForm1 form{RunFunction{}};
    // QFontInfo reports the face actually resolved. The form's font, Label1's, SpeedButton3's and
    // a plain Arial request must all land on Liberation Sans.
    EXPECT_EQ(QFontInfo(form.font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QFontInfo(form.Label1->font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(form.Label1->font().bold());
    EXPECT_EQ(QFontInfo(form.SpeedButton3->font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Arial"))).family(), QStringLiteral("Liberation Sans"));
}

TEST(SkinnedFrame, CaptionButtonsAreCutFromTheGrid)
{
    TForm1 form{RunFunction{}};
    struct Case {
        TImgBtn* button;
        int column;
    } cases[] = {{form.ImgBtnMin, 0}, {form.ImgBtnMax, 25}, {form.ImgBtnClose, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // Min, Max and Close take grid columns 0, 25 and 50. The initial Picture is the normal
        // row-0 cell, drawn neither stretched nor transparent.
        EXPECT_EQ(c.button->Pic(), Cell(c.column, 0));
        EXPECT_EQ(c.button->PicUp(), Cell(c.column, 1));
        EXPECT_EQ(c.button->PicDown(), Cell(c.column, 2));
        EXPECT_EQ(c.button->Picture(), Cell(c.column, 0));
        EXPECT_FALSE(c.button->Stretch());
        EXPECT_FALSE(c.button->Transparent());
    }
}

TEST(SkinnedFrame, MaximiseAndRestore)
{
    TForm1 form{RunFunction{}};
    form.show();
    const QRect normal = form.geometry();
    QScreen* screen = form.screen();
    ASSERT_NE(screen, nullptr);
    // The expected rectangle comes from the same function, fed with the geometry of the form's own
    // screen.
    const QRect maximised = MaximisedGeometry(screen->geometry(), screen->availableGeometry());

    // Maximise by the button, restore by a double-click on the title bar, then again the
    // other way round: each way lands in the same state.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 0)
            Click(form.ImgBtnMax);
        else
            Send(form.Image1, QEvent::MouseButtonDblClick, {300, 10});
        EXPECT_TRUE(form.Maximised());
        EXPECT_EQ(form.geometry(), maximised);
        EXPECT_EQ(form.Image1->Picture().width(), maximised.width());
        EXPECT_EQ(form.ImgBtnClose->pos(), QPoint(maximised.width() - 37, 3));
        EXPECT_EQ(form.ImgBtnMax->pos(), QPoint(maximised.width() - 62, 3));
        // While maximised, the middle button shows the column-76 cells. After a restore it is back
        // on column 25.
        EXPECT_EQ(form.ImgBtnMax->Pic(), Cell(76, 0)) << "the restore glyph";
        EXPECT_EQ(form.ImgBtnMax->PicUp(), Cell(76, 1));
        EXPECT_EQ(form.ImgBtnMax->PicDown(), Cell(76, 2));
        EXPECT_EQ(form.mask(), RoundedWindowRegion(maximised.size()));

        if (round == 0)
            Send(form.Image1, QEvent::MouseButtonDblClick, {300, 10});
        else
            Click(form.ImgBtnMax);
        EXPECT_FALSE(form.Maximised());
        EXPECT_EQ(form.geometry(), normal);
        // After a restore the window is again its designed 724 pixels wide, so the button is back
        // at x 662.
        EXPECT_EQ(form.ImgBtnMax->pos(), QPoint(724 - 62, 3));
        EXPECT_EQ(form.ImgBtnMax->Pic(), Cell(25, 0)) << "the maximise glyph again";
        EXPECT_EQ(form.ImgBtnMax->PicUp(), Cell(25, 1));
        EXPECT_EQ(form.ImgBtnMax->PicDown(), Cell(25, 2));
    }
}

TEST(SkinnedFrame, CloseAndMinimiseButtons)
{
    TForm1 form{RunFunction{}};
    form.show();
    Click(form.ImgBtnMin);
    EXPECT_TRUE(form.isMinimized());
    // Minimising goes through the window system only. showNormal() brings the form back so that
    // the close button can be clicked.
    EXPECT_FALSE(form.Maximised()) << "minimising leaves the frame's state alone";
    form.showNormal();
    Click(form.ImgBtnClose);
    EXPECT_FALSE(form.isVisible());
}

TEST(SkinnedFrame, DraggingTheTitleBarMovesANormalWindowOnly)
{
    // Qt's offscreen platform has no window manager to hand the move to, so the window
    // follows the pointer itself.
    TForm1 form{RunFunction{}};
    form.show();
    const QPoint start = form.pos();
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        // The point is mapped again at each call because the form moves during the drag and the
        // same global point then falls elsewhere in Image1.
        const QPoint local = form.Image1->mapFromGlobal(global);
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(form.Image1, &event);
    };
    const QPoint grab = form.Image1->mapToGlobal(QPoint(300, 12));
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    send(QEvent::MouseMove, grab + QPoint(40, 25), Qt::LeftButton);
    // The window moves by exactly the pointer's offset from the press.
    EXPECT_EQ(form.pos(), start + QPoint(40, 25));
    send(QEvent::MouseButtonRelease, grab + QPoint(40, 25), Qt::NoButton);
    // A move without a held button after the release must leave the window where it is.
    send(QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton);
    EXPECT_EQ(form.pos(), start + QPoint(40, 25)) << "the release ends the drag";

    // ImgBtnMaxClick is called directly here. A press, move and release on the maximised title bar
    // must not move the window.
    form.ImgBtnMaxClick();
    const QPoint maximisedAt = form.pos();
    const QPoint grab2 = form.Image1->mapToGlobal(QPoint(300, 12));
    send(QEvent::MouseButtonPress, grab2, Qt::LeftButton);
    send(QEvent::MouseMove, grab2 + QPoint(40, 25), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grab2 + QPoint(40, 25), Qt::NoButton);
    EXPECT_EQ(form.pos(), maximisedAt) << "a maximised window does not move";
    form.ImgBtnMaxClick();
    // The restore returns to the position after the drag, so the normal geometry kept while
    // maximised includes the drag.
    EXPECT_EQ(form.pos(), start + QPoint(40, 25)) << "restored where it was dragged to";
}
