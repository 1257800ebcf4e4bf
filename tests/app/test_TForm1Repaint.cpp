// The window on a real display while the run waits in the server: what a closed menu
// leaves on the screen is painted over only if the window gets to repaint during the wait.
// Runs under Xvfb on the xcb platform (the offscreen platform keeps every window in a
// buffer of its own, so nothing is ever left behind there).
#include "app/Form1.h"

#include "FakeExcel.h"
#include "FakeUserInterface.h"

#include "convert/ConvertChecked.h"
#include "list/WorkbookList.h"
#include "platform/WaitPump.h"
#include "settings/TForm2.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QWindow>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// Lets the display server and the window settle: maps, exposes, paints.
void Settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// What the screen shows there, whichever window it belongs to.
QImage ScreenAt(const QRect& area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(WindowRepaintTest, NoMenuLeftOverTheListWhileTheOfficeStarts)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "needs a display server (the test runs under xvfb-run)";
    FakeUserInterface ui;
    FakeExcel excel;
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    TForm2 form2;
    form2.LabeledEdit2->setText(output.path());
    TForm1 form{[](RunView& view, OutputHolders& holders, ConversionFormat format) {
        return ConvertChecked(view, holders, format);
    }};
    form.SetForm2(&form2);
    form.move(40, 40);
    form.show();
    Settle(600);
    ASSERT_TRUE(form.windowHandle() && form.windowHandle()->isExposed());

    QHeaderView* header = form.ListView1->header();
    const QRect headerOnScreen(header->mapToGlobal(QPoint(0, 0)), header->size());
    const QImage before = ScreenAt(headerOnScreen);

    form.SpeedButton11->click();
    Settle(400);
    ASSERT_TRUE(form.PopupMenu2->isVisible());
    ASSERT_FALSE(ScreenAt(headerOnScreen) == before) << "the menu covers the list's header";

    // The office takes its time to start and waits for it as the server does: short sleeps,
    // the hook called between them.
    QImage duringStart;
    excel.onCall = [&](const QString& entry) {
        if (entry != QLatin1String("Create"))
            return;
        QElapsedTimer starting;
        starting.start();
        while (starting.elapsed() < 1500) {
            PumpWhileWaiting();
            QThread::msleep(25);
        }
        duringStart = ScreenAt(headerOnScreen);
    };
    // Choosing an item closes the menu, then starts the run.
    form.PopupMenu2->hide();
    form.to1->trigger();
    ASSERT_FALSE(duringStart.isNull());
    EXPECT_TRUE(duringStart == before) << "the closed menu is still on the screen";
    if (!(duringStart == before) && qEnvironmentVariableIsSet("TABULO_SHOT_DIR"))
        duringStart.save(qEnvironmentVariable("TABULO_SHOT_DIR") + QStringLiteral("/header.png"));
}
