/*
 * Drives the main window through GoogleTest: its layout, the skinned toolbar's highlight, the
 * format menu, the run state, list editing, file dialogs, desktop openers, locale changes and
 * start-up paths, plus the shell opener and the error-report wording on their own. The Window
 * fixture builds the form around a scripted run callback and a settings window. Each run records
 * the format it was given and the stop flag it saw at entry, then runs an optional hook while the
 * run is in progress. Tests act by clicking buttons, triggering actions or sending events, then
 * read the form's widgets, the recorded runs and the fake user interface's logs. Because a run
 * returns before trigger() does, everything a test wants to do mid-run goes through the hook.
 */
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/WidgetsUserInterface.h"

#include "controls/TImage.h"
#include "controls/TImgBtn.h"
#include "convert/ParseDecimal.h"
#include "list/WorkbookList.h"
#include "settings/TForm2.h"

#include "FakeUserInterface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <stdexcept>
#include <vector>

using namespace tabulo;

namespace {

// A window whose run is a script: each call records its format and what the window
// looked like, then does what the test asks of a run in progress.
struct Window {
    // Members are built in declaration order and destroyed in reverse, so the fake exists before
    // the form is built and outlives it; tests read its logs of opened targets, message boxes,
    // errors and dialog calls.
    FakeUserInterface ui;
    // One entry per run that actually started; the jpg, png and bmp items record 1, 2 and 3.
    std::vector<int> formats;
    // The stop flag as each run found it on entry, which shows whether an earlier Stop leaked into
    // a new run.
    std::vector<bool> stopAtStart;
    // Called in the middle of each run, after the progress bar and status are set; left empty, a
    // run does nothing more.
    std::function<void(RunView&)> during;
    // Declared before form so it outlives it; the constructor hands it to the form, and the
    // settings readers and the Setting button rely on that link.
    TForm2 form2;
    // The callback acts out a run. It shows progress and a status, calls the hook, hides progress,
    // then writes the final status from the stop flag. The flag is read after the hook, so a Stop
    // clicked inside the hook yields "Stopped!". It is then cleared, so the form reports
    // StopRequested false once the run is over.
    TForm1 form{[this](RunView& view, OutputHolders&, ConversionFormat format) {
        formats.push_back(int(format));
        // Recorded before anything else, so it shows the flag exactly as the form passed it in.
        stopAtStart.push_back(view.stopRequested());
        view.setProgressVisible(true);
        view.setStatusText(QStringLiteral("Converting..."));
        if (during)
            during(view);
        view.setProgressVisible(false);
        view.setStatusText(view.stopRequested() ? QStringLiteral("Stopped!") : QStringLiteral("Successed!"));
        if (view.stopRequested())
            view.clearStopRequested();
        // An empty report keeps the outcome to what the callback and the form did.
        return RunReport{};
    }};

    // Without this link, scalePercentText, outputFolderText and the Setting button would have no
    // settings window to use.
    Window() { form.SetForm2(&form2); }

    // Each name becomes a checked row with path "/books/" + name, size "1KB" and empty date
    // fields. For example, "a.xls" gets the path "/books/a.xls", which the run-time row tests read
    // back.
    void addRows(const QStringList& names)
    {
        std::vector<WorkbookRow> rows;
        for (const QString& n : names)
            rows.push_back({true, n, QStringLiteral("/books/") + n, QStringLiteral("1KB"), {}, {}});
        form.ListView1->AppendRows(rows);
    }
    // Names are read in the list's current display order, so the result reflects sorting and
    // removals.
    QStringList names() const
    {
        QStringList out;
        for (int i = 0; i < form.ListView1->RowCount(); ++i)
            out << form.ListView1->Row(i)->name;
        return out;
    }
};

// The toolbar button as the window shows it, skin included.
QImage GrabButton(TForm1& form, QToolButton* button)
{
    // The form is grabbed rather than the button, so the skin painted behind the auto-raised
    // button is part of the image. Converting to RGB32 gives every grab the same format, so whole
    // images compare equal or unequal by pixels alone.
    return form.grab(QRect(button->mapTo(&form, QPoint(0, 0)), button->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Light (caption) and dark (skin) pixels in the strip under the glyph, where the caption
// is written.
struct CaptionPixels {
    int light = 0;
    int dark = 0;
    int total = 0;
};

// Scans every row from y = 42 to the bottom. A pixel counts as light at grey 200 or more, dark
// below 110, and in-between greys count only toward the total. For a 49×57 button that is 15 rows
// × 49 = 735 pixels, so "mostly dark" means more than 367 dark ones.
CaptionPixels CaptionStrip(const QImage& button)
{
    CaptionPixels pixels;
    for (int y = 42; y < button.height(); ++y) {
        for (int x = 0; x < button.width(); ++x) {
            const int grey = qGray(button.pixel(x, y));
            pixels.light += grey >= 200;
            pixels.dark += grey < 110;
            ++pixels.total;
        }
    }
    return pixels;
}

// Taking an rvalue lets callers pass a temporary event. sendEvent delivers it at once, so its
// effects are visible when Send returns.
void Send(QWidget* target, QEvent&& event)
{
    QApplication::sendEvent(target, &event);
}

// The event's own button is always the left one; held gives the buttons still down afterwards:
// LeftButton for a press, NoButton for a release. The global position is mapped from the local one
// so both agree.
QMouseEvent MouseEvent(QWidget* button, QEvent::Type type, QPointF local, Qt::MouseButtons held)
{
    return QMouseEvent(type, local, button->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
}

// An ASSERT failure here only returns from Touch; the calling test continues and fails on its own
// checks. One byte is written so the file exists with content.
void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

// Pins the window's geometry. Image3 and Panel2 are placed inside Panel1: 73 + 398 = 471, Panel1's
// height, and both are 716 wide like Panel1.
TEST(TForm1Test, LayoutOfTheToolbarAndBody)
{
    Window w;
    w.form.show();
    // The three bands stack exactly: 33 for the top image, 471 for Panel1 and 30 for the bottom
    // image make 534.
    EXPECT_EQ(w.form.size(), QSize(724, 534));
    EXPECT_EQ(w.form.windowTitle(), QStringLiteral("Tabulo 2.6"));
    EXPECT_EQ(w.form.Image1->geometry(), QRect(0, 0, 724, 33));
    EXPECT_EQ(w.form.Panel1->geometry(), QRect(4, 33, 716, 471));
    EXPECT_EQ(w.form.Image2->geometry(), QRect(0, 504, 724, 30));
    EXPECT_EQ(w.form.Image3->geometry(), QRect(0, 0, 716, 73));
    EXPECT_EQ(w.form.Panel2->geometry(), QRect(0, 73, 716, 398));
    EXPECT_FALSE(w.form.ProgressBar1->isVisible()) << "hidden between runs";
    EXPECT_FALSE(w.form.PanelImage->isVisible());
    EXPECT_EQ(w.form.Label1->pos(), QPoint(348, 510));
    EXPECT_EQ(w.form.ImgBtnClose->geometry(), QRect(687, 3, 25, 31));
    EXPECT_EQ(w.form.ProgressBar1->palette().color(QPalette::Highlight), QColor(0, 128, 0));

    struct Button {
        QToolButton* button;
        const char* caption;
        const char* hint;
        int left;
        int width;
    };
    // Every button sits at y = 8 with height 57. Neighbours mostly step 48 while being 49 wide, so
    // they overlap by one pixel. SpeedButton2 is the 9-wide arrow with no caption or hint.
    const Button buttons[] = {
        {w.form.SpeedButton3, "Add", "Add File", 0, 49},
        {w.form.SpeedButton4, "Adds", "Add Folder", 48, 49},
        {w.form.SpeedButton20, "Remove", "Remove Selected", 96, 49},
        {w.form.SpeedButton5, "Removes", "Remove All", 144, 65},
        {w.form.SpeedButton6, "Check", "Select All", 208, 49},
        {w.form.SpeedButton10, "Setting", "Setting", 264, 49},
        {w.form.SpeedButton11, "Convert", "Convert", 312, 57},
        {w.form.SpeedButton2, "", "", 368, 9},
        {w.form.SpeedButton1, "Stop", "Stop conversion", 384, 49},
        {w.form.SpeedButton13, "Help", "Help", 440, 49},
        {w.form.SpeedButton14, "Home", "Homepage", 488, 49},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.hint));
        EXPECT_EQ(b.button->geometry(), QRect(b.left, 8, b.width, 57));
        EXPECT_TRUE(b.button->autoRaise());
        EXPECT_FALSE(b.button->icon().isNull()) << "every button has its glyph";
    }
    // The two separators are 1×35 and disabled, so they take no clicks.
    for (QToolButton* separator : {w.form.SpeedButton18, w.form.SpeedButton17}) {
        EXPECT_FALSE(separator->isEnabled());
        EXPECT_EQ(separator->size(), QSize(1, 35));
    }
}

// Under the pointer and pressed, a button shows a highlight that leaves its white caption
// readable on the dark skin; leaving (and a press released away from it) restores the look
// it had before.
TEST(TForm1Test, ToolbarHighlightKeepsTheCaptionReadableAndEndsOnLeave)
{
    Window w;
    w.form.show();
    // The arrow button is left out: with an empty caption it has no light strip to measure.
    for (QToolButton* button : {w.form.SpeedButton3, w.form.SpeedButton4, w.form.SpeedButton20, w.form.SpeedButton5,
                                w.form.SpeedButton6, w.form.SpeedButton10, w.form.SpeedButton11, w.form.SpeedButton1,
                                w.form.SpeedButton13, w.form.SpeedButton14}) {
        SCOPED_TRACE(button->text().toStdString());
        const QImage rest = GrabButton(w.form, button);
        const CaptionPixels atRest = CaptionStrip(rest);
        // These are ASSERTs so that the later comparisons measure against a caption that really
        // exists.
        ASSERT_GT(atRest.light, 8) << "the caption is light at rest";
        ASSERT_GT(atRest.dark, atRest.total / 2) << "on the dark skin";

        const QPointF inside(button->width() / 2.0, button->height() / 2.0);
        Send(button, QEnterEvent(inside, inside, button->mapToGlobal(inside)));
        const QImage hovered = GrabButton(w.form, button);
        EXPECT_FALSE(hovered == rest) << "a highlight shows under the pointer";
        const CaptionPixels underPointer = CaptionStrip(hovered);
        // Integer arithmetic: with 40 light pixels at rest, at least 30 must stay light under the
        // pointer.
        EXPECT_GE(underPointer.light, atRest.light * 3 / 4) << "the caption stays light";
        EXPECT_GT(underPointer.dark, underPointer.total / 2) << "the skin stays dark around it";

        Send(button, MouseEvent(button, QEvent::MouseButtonPress, inside, Qt::LeftButton));
        const QImage pressed = GrabButton(w.form, button);
        EXPECT_FALSE(pressed == rest);
        EXPECT_FALSE(pressed == hovered) << "pressed looks different from hovered";
        const CaptionPixels down = CaptionStrip(pressed);
        EXPECT_GE(down.light, atRest.light * 3 / 4);
        EXPECT_GT(down.dark, down.total / 2);

        // Released away from the button: no click.
        Send(button, MouseEvent(button, QEvent::MouseButtonRelease, QPointF(-20, -20), Qt::NoButton));
        // After the release outside and the Leave, the grab must equal the resting image pixel for
        // pixel, not merely look close.
        Send(button, QEvent(QEvent::Leave));
        EXPECT_TRUE(GrabButton(w.form, button) == rest) << "the look before the pointer came";
    }
    // Since the release happened outside the button, no click fired: nothing was opened, no modal
    // was shown and no run started.
    EXPECT_TRUE(w.ui.opened.isEmpty() && w.ui.modalShown == 0 && w.formats.empty()) << "no command ran";
}

// A menu opened by a click takes the pointer without a leave notice to the button.
TEST(TForm1Test, ToolbarHighlightEndsWhenTheFormatMenuTakesThePointer)
{
    Window w;
    w.form.show();
    QToolButton* convert = w.form.SpeedButton11;
    const QImage rest = GrabButton(w.form, convert);
    const QPointF inside(10, 10);
    // Unlike the previous test, no Leave is sent here; the highlight must end because the menu
    // opened.
    Send(convert, QEnterEvent(inside, inside, convert->mapToGlobal(inside)));
    ASSERT_FALSE(GrabButton(w.form, convert) == rest);
    Send(convert, MouseEvent(convert, QEvent::MouseButtonPress, inside, Qt::LeftButton));
    // The release must return while the menu is still up, which the following visibility check
    // depends on.
    Send(convert, MouseEvent(convert, QEvent::MouseButtonRelease, inside, Qt::NoButton));
    ASSERT_TRUE(w.form.PopupMenu2->isVisible());
    EXPECT_TRUE(GrabButton(w.form, convert) == rest) << "no highlight left behind";
    // Hidden so the popup does not outlive the test.
    w.form.PopupMenu2->hide();
}

TEST(TForm1Test, ProgressBarTakesItsRoomOnlyWhileShown)
{
    Window w;
    w.form.show();
    // With the bar hidden, the list fills Panel2's 398 pixels. Showing the 17-pixel bar shrinks
    // the list to 381 and places the bar at y = 381.
    EXPECT_EQ(w.form.ListView1->geometry(), QRect(0, 0, 716, 398));
    w.form.setProgressVisible(true);
    EXPECT_EQ(w.form.ListView1->geometry(), QRect(0, 0, 716, 381));
    EXPECT_EQ(w.form.ProgressBar1->geometry(), QRect(0, 381, 716, 17));
    // Growing the window by 176×66 widens the bar to 900 − 8 = 892 and moves it down by 66, to 381
    // + 66 = 447. The close button keeps its 37-pixel offset from the right edge, as 724 − 37 =
    // 687 showed at the default size.
    w.form.resize(900, 600);
    EXPECT_EQ(w.form.ProgressBar1->geometry(), QRect(0, 447, 892, 17));
    EXPECT_EQ(w.form.ImgBtnClose->pos(), QPoint(900 - 37, 3));
}

TEST(TForm1Test, ConvertAndArrowOpenTheFormatMenuUnderConvert)
{
    Window w;
    w.form.show();
    // The point matches Convert's bottom-left corner in form coordinates: Panel1's x of 4 plus 312
    // gives 316, and Panel1's y of 33 plus 8 plus 57 gives 98.
    EXPECT_EQ(w.form.FormatMenuPoint(), QPoint(316, 98));
    for (QToolButton* opener : {w.form.SpeedButton11, w.form.SpeedButton2}) {
        opener->click();
        ASSERT_TRUE(w.form.PopupMenu2->isVisible());
        // Comparing with mapToGlobal shows the menu opens exactly at that point, whichever of the
        // two buttons opened it.
        EXPECT_EQ(w.form.PopupMenu2->pos(), w.form.mapToGlobal(QPoint(316, 98)));
        w.form.PopupMenu2->hide();
    }
    const QList<QAction*> items = w.form.PopupMenu2->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("to jpg"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("to png"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("to bmp"));
    EXPECT_TRUE(w.formats.empty()) << "opening the menu starts nothing";
}

TEST(TForm1Test, FormatItemsRunWithTheirFormatAndAFreshStopFlag)
{
    Window w;
    w.form.SpeedButton1->click(); // Stop with no run: must leave no trace on the next run
    // Stop sets the flag even when idle, which is why each run's start value matters below.
    EXPECT_TRUE(w.form.StopRequested);
    w.form.ojpg1->trigger();
    w.form.to1->trigger();
    w.form.tobmp1->trigger();
    // Three runs in a row, each item passing its own format.
    EXPECT_EQ(w.formats, (std::vector<int>{1, 2, 3}));
    // Every run started with the flag clear, so the form resets it before each run.
    EXPECT_EQ(w.stopAtStart, (std::vector<bool>{false, false, false}));
    // The label keeps the last run's status, and the progress bar is hidden again.
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Successed!"));
    EXPECT_FALSE(w.form.ProgressBar1->isVisible());
}

TEST(TForm1Test, StopDuringARunAndNoSecondRun)
{
    Window w;
    w.form.show();
    bool itemsEnabledDuringRun = true;
    // The hook tries three ways to start a second run: a normal trigger, activate(), and a direct
    // call to the handler. Only the first run may record a format.
    w.during = [&](RunView& view) {
        EXPECT_TRUE(w.form.ProgressBar1->isVisible());
        itemsEnabledDuringRun = w.form.to1->isEnabled();
        w.form.to1->trigger(); // a second run asked for while this one pumps events
        w.form.ojpg1->activate(QAction::Trigger);
        w.form.tobmp1Click(); // the handler itself refuses as well
        w.form.SpeedButton1->click();
        EXPECT_TRUE(view.stopRequested());
        // Stop clears the status and hides the bar immediately, before the callback writes its own
        // end-of-run status.
        EXPECT_EQ(w.form.Label1->text(), QString());
        EXPECT_FALSE(w.form.ProgressBar1->isVisible());
    };
    w.form.to1->trigger();
    EXPECT_EQ(w.formats, (std::vector<int>{2})) << "the second run was refused";
    EXPECT_FALSE(itemsEnabledDuringRun);
    EXPECT_TRUE(w.form.to1->isEnabled()) << "available again after the run";
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Stopped!"));
    // The flag was cleared at the end of the stopped run, so the next run starts fresh.
    EXPECT_FALSE(w.form.StopRequested);
    EXPECT_FALSE(w.form.Running());
}

// The run state alone decides what the window offers: the format items only when idle;
// Stop moves a run to stopping, and every end of a run (an error included) back to idle.
TEST(TForm1Test, RunStateDrivesTheFormatItems)
{
    Window w;
    using State = TForm1::RunState;
    const auto itemsEnabled = [&] {
        return w.form.ojpg1->isEnabled() && w.form.to1->isEnabled() && w.form.tobmp1->isEnabled();
    };
    const auto itemsDisabled = [&] {
        return !w.form.ojpg1->isEnabled() && !w.form.to1->isEnabled() && !w.form.tobmp1->isEnabled();
    };
    EXPECT_EQ(w.form.State(), State::Idle);
    EXPECT_TRUE(itemsEnabled());
    w.form.SpeedButton1->click(); // Stop with no run going on
    EXPECT_EQ(w.form.State(), State::Idle) << "no run to stop";
    EXPECT_TRUE(itemsEnabled());

    std::vector<State> seen;
    bool disabledWhileRunning = false;
    bool disabledWhileStopping = false;
    bool stopStaysAvailable = false;
    // Records the state while running, after one Stop, and after a second Stop.
    w.during = [&](RunView&) {
        seen.push_back(w.form.State());
        disabledWhileRunning = itemsDisabled();
        w.form.SpeedButton1->click();
        seen.push_back(w.form.State());
        disabledWhileStopping = itemsDisabled();
        // Stop and Setting stay enabled while a run is going, unlike the format items.
        stopStaysAvailable = w.form.SpeedButton1->isEnabled() && w.form.SpeedButton10->isEnabled();
        w.form.SpeedButton1->click(); // a second Stop changes nothing
        seen.push_back(w.form.State());
    };
    w.form.to1->trigger();
    EXPECT_EQ(seen, (std::vector<State>{State::Running, State::Stopping, State::Stopping}));
    EXPECT_TRUE(disabledWhileRunning);
    EXPECT_TRUE(disabledWhileStopping);
    EXPECT_TRUE(stopStaysAvailable);
    EXPECT_EQ(w.form.State(), State::Idle);
    EXPECT_TRUE(itemsEnabled());

    // The hook throws from inside the callback. The exception passes out of the run, the form
    // reports it through the fake, and the state returns to Idle.
    w.during = [&](RunView&) { throw std::runtime_error("Server call failed"); };
    w.form.ojpg1->trigger();
    EXPECT_EQ(w.form.State(), State::Idle) << "an error ends the run too";
    EXPECT_TRUE(itemsEnabled());
    // The fake's error log holds the exception's message exactly as thrown.
    EXPECT_EQ(w.ui.errors, QStringList{QStringLiteral("Server call failed")});
}

TEST(TForm1Test, RowsRemovedDuringARunAreNeverReadPastTheEnd)
{
    Window w;
    w.addRows({"a.xls", "b.xls", "c.xls"});
    // The view reads rows from the live list at each call, so removals made while the run pumps
    // events show up immediately.
    w.during = [&](RunView& view) {
        EXPECT_EQ(view.rowCount(), 3);
        EXPECT_EQ(view.rowPath(2), QStringLiteral("/books/c.xls"));
        // The middle row, b.xls, is selected so Remove deletes it; c.xls then moves from index 2
        // to index 1.
        w.form.ListView1->topLevelItem(1)->setSelected(true);
        w.form.Remove1->trigger(); // the context menu, while the run pumps events
        EXPECT_EQ(view.rowCount(), 2);
        EXPECT_EQ(view.rowPath(1), QStringLiteral("/books/c.xls"));
        // Index 2 is now past the end. It reads as unchecked with an empty path instead of
        // failing, and the same holds for −1 and for an emptied list.
        EXPECT_FALSE(view.rowChecked(2));
        EXPECT_EQ(view.rowPath(2), QString());
        w.form.RemoveAll1->trigger();
        EXPECT_FALSE(view.rowChecked(0));
        EXPECT_EQ(view.rowPath(-1), QString());
    };
    w.form.tobmp1->trigger();
    EXPECT_EQ(w.formats.size(), 1u);
}

TEST(TForm1Test, ClosingDuringARunWaitsForItsEnd)
{
    Window w;
    w.form.show();
    bool closedDuringRun = true;
    w.during = [&](RunView& view) {
        // close() returns false while the run is going, so the window refuses to close mid-run.
        closedDuringRun = w.form.close();
        view.processEvents();
        EXPECT_TRUE(w.form.isVisible()) << "the window stays up while the run goes on";
    };
    w.form.to1->trigger();
    EXPECT_FALSE(closedDuringRun);
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Successed!")) << "the run went to its end";
    // The visibility check comes after this processEvents call, so the deferred close may arrive
    // through the event queue.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.form.isVisible()) << "closed once the run returned";
}

TEST(TForm1Test, AnErrorLeavingTheRunIsReportedAndEndsIt)
{
    FakeUserInterface ui;
    // This form has no settings window and receives no fake, yet the fake in scope still gets the
    // error. The explicit RunReport return type is needed because the lambda only throws.
    TForm1 form{[](RunView&, OutputHolders&, ConversionFormat) -> RunReport {
        throw std::runtime_error("Server call failed");
    }};
    form.to1->trigger();
    EXPECT_EQ(ui.errors, QStringList{QStringLiteral("Server call failed")});
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(form.to1->isEnabled());
}

TEST(TForm1Test, RunViewReadsTheSettingsAndTalksThroughTheSeam)
{
    Window w;
    // The form's view methods return the settings window's two edits as plain text.
    w.form2.LabeledEdit1->setText(QStringLiteral("55"));
    w.form2.LabeledEdit2->setText(QStringLiteral("/out"));
    EXPECT_EQ(w.form.scalePercentText(), QStringLiteral("55"));
    EXPECT_EQ(w.form.outputFolderText(), QStringLiteral("/out"));
    // A box captioned "Error" is still recorded with Icon::None.
    w.form.showMessage(QStringLiteral("Error"), QStringLiteral("Failed"));
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(w.ui.boxes[0].icon, UserInterface::Icon::None);
    w.form.openFolder(QStringLiteral("/out"));
    EXPECT_EQ(w.ui.opened, QStringList{QStringLiteral("/out")});
}

TEST(TForm1Test, AddFileAndAddFolderThroughTheirDialogs)
{
    Window w;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.path() + QStringLiteral("/a.xls");
    const QString notes = dir.path() + QStringLiteral("/notes.txt");
    Touch(a);
    Touch(notes);
    Touch(dir.path() + QStringLiteral("/B.XLSX"));

    w.form.Label1->setText(QStringLiteral("Successed!"));
    // The fake returns no files when filesToChoose is empty, which the form treats as a cancel.
    w.form.SpeedButton3->click(); // cancelled
    EXPECT_EQ(w.form.Label1->text(), QString()) << "cleared even when cancelled";
    EXPECT_EQ(w.form.ListView1->RowCount(), 0);
    ASSERT_EQ(w.ui.openFilters.size(), 1);
    EXPECT_EQ(w.ui.openFilters[0], TForm1::AddFileFilter());
    EXPECT_TRUE(
        w.ui.openFilters[0].startsWith(QStringLiteral("All Excel Presentations (*.xls *.xlsx *.xlsm *.xlsb *.xlam)")));

    // The three choices are an existing text file, a file that does not exist and an existing
    // workbook. Rows are added in order for the files that exist, whatever their extension; the
    // missing one is skipped.
    w.ui.filesToChoose = {notes, dir.path() + QStringLiteral("/typed.xls"), a};
    w.form.SpeedButton3->click();
    EXPECT_EQ(w.names(), (QStringList{"notes.txt", "a.xls"})) << "a missing file adds no row";
    // The same choices are added again, so the list now holds four rows, which is why the folder's
    // rows are read from index 4 on.
    w.form.SpeedButton3->click();
    EXPECT_EQ(w.ui.openInitialNames.last(), notes) << "the previous first choice is offered";

    w.ui.folderToChoose = dir.path();
    w.form.Label1->setText(QStringLiteral("x"));
    w.form.SpeedButton4->click();
    EXPECT_EQ(w.form.Label1->text(), QString());
    EXPECT_EQ(w.ui.folderTitles.last(), QStringLiteral("Please Choose a Folder"));
    // Only workbook extensions are taken from the folder, matched case-insensitively: B.XLSX is
    // taken and notes.txt is not. The names are sorted because directory order is not fixed, and
    // "B" sorts before "a".
    QStringList names = w.names().mid(4);
    names.sort();
    EXPECT_EQ(names, (QStringList{"B.XLSX", "a.xls"}));
}

TEST(TForm1Test, ContextMenuItemsClickTheToolbarButtons)
{
    Window w;
    w.addRows({"1", "2", "3"});
    int checks = 0;
    QObject::connect(w.form.SpeedButton6, &QToolButton::clicked, [&] { ++checks; });
    // Triggering the item clicks SpeedButton6 once. The rows started checked, and afterwards the
    // first row is unchecked.
    w.form.CheckAll1->trigger();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(w.form.ListView1->Row(0)->checked);
    w.form.ListView1->topLevelItem(0)->setSelected(true);
    w.form.Remove1->trigger();
    EXPECT_EQ(w.names(), (QStringList{"2", "3"}));
    w.form.RemoveAll1->trigger();
    EXPECT_EQ(w.form.ListView1->RowCount(), 0);
    const QList<QAction*> items = w.form.PopupMenu1->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Remove"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Remove All"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("Check All"));
}

TEST(TForm1Test, SortingByEachColumn)
{
    Window w;
    // Book.xls and book.xls have equal size and dates and differ only in the case of their names,
    // so they check how ties are ordered.
    std::vector<WorkbookRow> rows = {
        {true, "zeta.xls", "/b/zeta.xls", "3KB", "1/2/24", "1/2/24 9:00:00 AM"},
        {true, "_notes.xls", "/a/_notes.xls", "100KB", "1/10/24", "1/10/24 10:00:00 AM"},
        {true, "Book.xls", "/c/Book.xls", "20KB", "12/1/23", "12/1/23 8:00:00 PM"},
        {true, "book.xls", "/c/book.xls", "20KB", "12/1/23", "12/1/23 8:00:00 PM"},
    };
    w.form.ListView1->AppendRows(rows);
    struct Case {
        int column;
        QStringList order;
    };
    // Sizes and dates are compared as text, so "100KB" comes before "20KB" and "3KB", and
    // "1/10/24" comes before "1/2/24" and "12/1/23".
    const Case cases[] = {
        {0, {"Book.xls", "book.xls", "zeta.xls", "_notes.xls"}},
        {1, {"_notes.xls", "zeta.xls", "Book.xls", "book.xls"}},
        {2, {"_notes.xls", "Book.xls", "book.xls", "zeta.xls"}}, // as text: 100KB 20KB 3KB
        {3, {"_notes.xls", "zeta.xls", "Book.xls", "book.xls"}}, // 1/10 1/2 12/1 as text
        {4, {"_notes.xls", "zeta.xls", "Book.xls", "book.xls"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // Emitting the header's signal directly stands in for a click on that column.
        w.form.ListView1->header()->sectionClicked(c.column);
        EXPECT_EQ(w.form.SortColumn, c.column);
        EXPECT_EQ(w.names(), c.order);
        // Clicking the same column again keeps the order rather than reversing it.
        w.form.ListView1ColumnClick(c.column); // the same header again: the same order
        EXPECT_EQ(w.names(), c.order);
    }
    w.form.ListView1ColumnClick(1);
    // Rows appended after a sort are not re-sorted; they stay at the end.
    w.addRows({"0.xls"});
    EXPECT_EQ(w.names().last(), QStringLiteral("0.xls")) << "added rows stay at the end";
}

TEST(TForm1Test, HelpHomeAndSetting)
{
    Window w;
    // The manual is looked for beside the executable; removing it first makes the test start with
    // no manual present.
    const QString help = QCoreApplication::applicationDirPath() + QStringLiteral("/tabulo.html");
    QFile::remove(help);
    w.form.SpeedButton13->click();
    EXPECT_TRUE(w.ui.opened.isEmpty()) << "no manual, nothing happens";
    EXPECT_TRUE(w.ui.boxes.empty());
    Touch(help);
    w.form.SpeedButton13->click();
    EXPECT_EQ(w.ui.opened, QStringList{help});
    QFile::remove(help);

    w.form.SpeedButton14->click();
    EXPECT_EQ(w.ui.opened.last(), QStringLiteral("https://github.com/tabulo-app/tabulo"));
    EXPECT_TRUE(w.ui.boxes.empty()) << "opened: nothing more to say";

    // Setting shows the settings window modally exactly once, as counted by the fake.
    w.form.SpeedButton10->click();
    EXPECT_EQ(w.ui.modalShown, 1);
}

// Without a desktop handler the user learns what could not be opened and where it is, so
// the manual, the home page or the pictures can be opened by hand.
TEST(TForm1Test, WhatTheDesktopCannotOpenIsNamedInANotice)
{
    Window w;
    // The fake now reports every shell open as failed.
    w.ui.shellSucceeds = false;
    const QString help = QCoreApplication::applicationDirPath() + QStringLiteral("/tabulo.html");
    QFile::remove(help);
    w.form.SpeedButton13->click();
    EXPECT_TRUE(w.ui.opened.isEmpty());
    EXPECT_TRUE(w.ui.boxes.empty()) << "a missing manual still shows nothing";

    Touch(help);
    QDir here(QDir::current());
    const struct {
        const char* what;
        std::function<void()> command;
        QString shown; // the path or address the notice must give
        const char* named;
    } cases[] = {
        {"Help", [&] { w.form.SpeedButton13->click(); }, help, "manual"},
        {"Home", [&] { w.form.SpeedButton14->click(); }, QStringLiteral("https://github.com/tabulo-app/tabulo"),
         "home page"},
        {"output folder", [&] { w.form.openFolder(QStringLiteral("/out/pictures")); }, QStringLiteral("/out/pictures"),
         "output folder"},
        {"relative output folder", [&] { w.form.openFolder(QStringLiteral("pictures")); },
         here.absoluteFilePath(QStringLiteral("pictures")), "output folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w.ui.boxes.clear();
        c.command();
        ASSERT_EQ(w.ui.boxes.size(), 1u);
        EXPECT_EQ(w.ui.boxes[0].caption, QStringLiteral("Notice"));
        EXPECT_EQ(w.ui.boxes[0].icon, UserInterface::Icon::None);
        EXPECT_TRUE(w.ui.boxes[0].text.contains(c.shown)) << w.ui.boxes[0].text.toStdString();
        EXPECT_TRUE(w.ui.boxes[0].text.contains(QLatin1String(c.named))) << w.ui.boxes[0].text.toStdString();
    }
    QFile::remove(help);
}

// The desktop's opener answers whether it found a handler; only a handler that keeps the
// opener running past the verdict time counts as opened without an answer.
TEST(WidgetsUserInterfaceTest, OpenWithShellReportsWhatTheOpenerSays)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QByteArray savedPath = qgetenv("PATH");
    // The destructor restores PATH even if an ASSERT returns from the test early.
    struct RestorePath {
        QByteArray path;
        ~RestorePath() { qputenv("PATH", path); }
    } restore{savedPath};
    // PATH holds only the empty temporary folder, so no opener can be found and the call fails.
    qputenv("PATH", bin.path().toLocal8Bit());
    WidgetsUserInterface shell;
    EXPECT_FALSE(shell.OpenWithShell(QStringLiteral("https://example.org/"))) << "no opener at all";
    // The temporary folder comes first on PATH, so the script written there is the opener that
    // runs.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + savedPath);

    const struct {
        const char* script;
        bool opened;
    } cases[] = {
        {"#!/bin/sh\necho \"$1\" > \"$0.arg\"\nexit 3\n", false}, // no handler for it
        {"#!/bin/sh\necho \"$1\" > \"$0.arg\"\nexit 0\n", true},
        {"#!/bin/sh\necho \"$1\" > \"$0.arg\"\nsleep 3\n", true}, // the handler runs in it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const QString opener = bin.filePath(QStringLiteral("xdg-open"));
        // The previous script and its argument file are removed so a stale file cannot satisfy the
        // later read.
        QFile::remove(opener);
        QFile::remove(opener + QStringLiteral(".arg"));
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(c.script);
        script.close();
        // The owner-execute bit is needed for the script to run at all.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(shell.OpenWithShell(QStringLiteral("pictures")), c.opened);
        QFile arg(opener + QStringLiteral(".arg"));
        ASSERT_TRUE(arg.open(QIODevice::ReadOnly));
        // The relative folder reaches the opener as a fully encoded file URL of its absolute path
        // under the current folder.
        EXPECT_EQ(QString::fromUtf8(arg.readAll()).trimmed(),
                  QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("pictures")))
                      .toString(QUrl::FullyEncoded))
            << "a relative folder is opened where the run wrote it";
    }
}

TEST(TForm1Test, LocaleChangeReadsTheSeparatorAgain)
{
    Window w;
    // If the system's decimal point is not exactly one character, '.' is used as the expected
    // separator.
    const QChar system = QLocale::system().decimalPoint().size() == 1 ? QLocale::system().decimalPoint().at(0)
                                                                      : QChar(u'.');
    // The stored separator is set to the opposite one, so only the LocaleChange event can bring it
    // back. For example, with a system ',' it is set to '.', and the event must restore ','.
    SetDecimalSeparator(system == u',' ? QChar(u'.') : QChar(u','));
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(&w.form, &change);
    EXPECT_EQ(DecimalSeparator(), system);
}

TEST(ErrorReportTest, TitleAndFullStop)
{
    struct TitleCase {
        const char* path;
        const char* title;
    };
    // The expected titles drop the last suffix, keep the first character and lower the rest:
    // "My.App.bin" becomes "My.app" and "TABULO" becomes "Tabulo".
    const TitleCase titles[] = {
        {"/usr/bin/tabulo", "tabulo"},
        {"/opt/TABULO", "Tabulo"},
        {"/opt/My.App.bin", "My.app"},
        {"Project1.exe", "Project1"},
        {"/x/T", "T"},
    };
    for (const TitleCase& c : titles)
        EXPECT_EQ(ErrorReportTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;

    struct TextCase {
        const char* message;
        const char* shown;
    };
    // A full stop is added only when the last character sorts after '.'. The '7' in "count 7"
    // does, while '!', '-', ',', a blank and ')' do not; an empty message stays empty.
    const TextCase texts[] = {
        {"'abc' is not a valid floating point value", "'abc' is not a valid floating point value."},
        {"'' is not a valid floating point value", "'' is not a valid floating point value."},
        {"Done.", "Done."},
        {"Done!", "Done!"},
        {"Range 1-", "Range 1-"},
        {"a, b,", "a, b,"},
        {"ends in a blank ", "ends in a blank "},
        {"/tmp/", "/tmp/."}, // "/" sorts after "."
        {"count 7", "count 7."},
        {"(x)", "(x)"}, // ")" sorts before "."
        {"caf\xc3\xa9", "caf\xc3\xa9."},
        {"", ""},
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(ErrorReportText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

// A desktop opening workbooks with the program passes their paths: files and folders go
// into the list as Add File and Add Folder put them, a missing one is named.
TEST(TForm1Test, PathsGivenAtStartGoIntoTheList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    Touch(dir.filePath(QStringLiteral("Single.xlsx")));
    Touch(dir.filePath(QStringLiteral("folder/A.xls")));
    Touch(dir.filePath(QStringLiteral("folder/notes.txt")));
    const QString missing = dir.filePath(QStringLiteral("Gone.xlsx"));

    Window w;
    // A relative path is taken from the current folder.
    const QString before = QDir::currentPath();
    // The relative "Single.xlsx" is resolved against the current folder during the call; the
    // current folder is restored right after, and the row's absolute path shows the resolution
    // happened.
    QDir::setCurrent(dir.path());
    w.form.OpenPaths({QStringLiteral("Single.xlsx"), dir.filePath(QStringLiteral("folder")), missing});
    QDir::setCurrent(before);

    // The folder contributes only A.xls, and the single file becomes a checked row; the missing
    // path adds no row but is named in the status label.
    EXPECT_EQ(w.names(), (QStringList{QStringLiteral("Single.xlsx"), QStringLiteral("A.xls")}));
    EXPECT_EQ(w.form.ListView1->Row(0)->path, dir.filePath(QStringLiteral("Single.xlsx")));
    EXPECT_TRUE(w.form.ListView1->Row(0)->checked);
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Not found: ") + missing);

    Window quiet;
    // An empty path list adds nothing and leaves the label empty.
    quiet.form.OpenPaths({});
    EXPECT_EQ(quiet.form.ListView1->RowCount(), 0);
    EXPECT_TRUE(quiet.form.Label1->text().isEmpty());
}
