#include "app/ErrorReport.h"
#include "app/Form1.h"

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
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <stdexcept>
#include <vector>

using namespace tabulo;

namespace {

// A window whose run is a script: each call records its format and what the window
// looked like, then does what the test asks of a run in progress.
struct Window {
    FakeUserInterface ui;
    std::vector<int> formats;
    std::vector<bool> stopAtStart;
    std::function<void(RunView&)> during;
    TForm2 form2;
    TForm1 form{[this](RunView& view, OutputHolders&, ConversionFormat format) {
        formats.push_back(int(format));
        stopAtStart.push_back(view.stopRequested());
        view.setProgressVisible(true);
        view.setStatusText(QStringLiteral("Converting..."));
        if (during)
            during(view);
        view.setProgressVisible(false);
        view.setStatusText(view.stopRequested() ? QStringLiteral("Stopped!")
                                                : QStringLiteral("Successed!"));
        if (view.stopRequested())
            view.clearStopRequested();
        return RunReport{};
    }};

    Window() { form.SetForm2(&form2); }

    void addRows(const QStringList& names)
    {
        std::vector<WorkbookRow> rows;
        for (const QString& n : names)
            rows.push_back({true, n, QStringLiteral("/books/") + n, QStringLiteral("1KB"), {}, {}});
        form.ListView1->AppendRows(rows);
    }
    QStringList names() const
    {
        QStringList out;
        for (int i = 0; i < form.ListView1->RowCount(); ++i)
            out << form.ListView1->Row(i)->name;
        return out;
    }
};

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

TEST(TForm1Test, LayoutOfTheToolbarAndBody)
{
    Window w;
    w.form.show();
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
    for (QToolButton* separator : {w.form.SpeedButton18, w.form.SpeedButton17}) {
        EXPECT_FALSE(separator->isEnabled());
        EXPECT_EQ(separator->size(), QSize(1, 35));
    }
}

TEST(TForm1Test, ProgressBarTakesItsRoomOnlyWhileShown)
{
    Window w;
    w.form.show();
    EXPECT_EQ(w.form.ListView1->geometry(), QRect(0, 0, 716, 398));
    w.form.setProgressVisible(true);
    EXPECT_EQ(w.form.ListView1->geometry(), QRect(0, 0, 716, 381));
    EXPECT_EQ(w.form.ProgressBar1->geometry(), QRect(0, 381, 716, 17));
    w.form.resize(900, 600);
    EXPECT_EQ(w.form.ProgressBar1->geometry(), QRect(0, 447, 892, 17));
    EXPECT_EQ(w.form.ImgBtnClose->pos(), QPoint(900 - 37, 3));
}

TEST(TForm1Test, ConvertAndArrowOpenTheFormatMenuUnderConvert)
{
    Window w;
    w.form.show();
    EXPECT_EQ(w.form.FormatMenuPoint(), QPoint(316, 98));
    for (QToolButton* opener : {w.form.SpeedButton11, w.form.SpeedButton2}) {
        opener->click();
        ASSERT_TRUE(w.form.PopupMenu2->isVisible());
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
    EXPECT_TRUE(w.form.StopRequested);
    w.form.ojpg1->trigger();
    w.form.to1->trigger();
    w.form.tobmp1->trigger();
    EXPECT_EQ(w.formats, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(w.stopAtStart, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Successed!"));
    EXPECT_FALSE(w.form.ProgressBar1->isVisible());
}

TEST(TForm1Test, StopDuringARunAndNoSecondRun)
{
    Window w;
    w.form.show();
    bool itemsEnabledDuringRun = true;
    w.during = [&](RunView& view) {
        EXPECT_TRUE(w.form.ProgressBar1->isVisible());
        itemsEnabledDuringRun = w.form.to1->isEnabled();
        w.form.to1->trigger(); // a second run asked for while this one pumps events
        w.form.ojpg1->activate(QAction::Trigger);
        w.form.tobmp1Click(); // the handler itself refuses as well
        w.form.SpeedButton1->click();
        EXPECT_TRUE(view.stopRequested());
        EXPECT_EQ(w.form.Label1->text(), QString());
        EXPECT_FALSE(w.form.ProgressBar1->isVisible());
    };
    w.form.to1->trigger();
    EXPECT_EQ(w.formats, (std::vector<int>{2})) << "the second run was refused";
    EXPECT_FALSE(itemsEnabledDuringRun);
    EXPECT_TRUE(w.form.to1->isEnabled()) << "available again after the run";
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Stopped!"));
    EXPECT_FALSE(w.form.StopRequested);
    EXPECT_FALSE(w.form.Running());
}

TEST(TForm1Test, RowsRemovedDuringARunAreNeverReadPastTheEnd)
{
    Window w;
    w.addRows({"a.xls", "b.xls", "c.xls"});
    w.during = [&](RunView& view) {
        EXPECT_EQ(view.rowCount(), 3);
        EXPECT_EQ(view.rowPath(2), QStringLiteral("/books/c.xls"));
        w.form.ListView1->topLevelItem(1)->setSelected(true);
        w.form.Remove1->trigger(); // the context menu, while the run pumps events
        EXPECT_EQ(view.rowCount(), 2);
        EXPECT_EQ(view.rowPath(1), QStringLiteral("/books/c.xls"));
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
        closedDuringRun = w.form.close();
        view.processEvents();
        EXPECT_TRUE(w.form.isVisible()) << "the window stays up while the run goes on";
    };
    w.form.to1->trigger();
    EXPECT_FALSE(closedDuringRun);
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Successed!")) << "the run went to its end";
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.form.isVisible()) << "closed once the run returned";
}

TEST(TForm1Test, AnErrorLeavingTheRunIsReportedAndEndsIt)
{
    FakeUserInterface ui;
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
    w.form2.LabeledEdit1->setText(QStringLiteral("55"));
    w.form2.LabeledEdit2->setText(QStringLiteral("/out"));
    EXPECT_EQ(w.form.scalePercentText(), QStringLiteral("55"));
    EXPECT_EQ(w.form.outputFolderText(), QStringLiteral("/out"));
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
    w.form.SpeedButton3->click(); // cancelled
    EXPECT_EQ(w.form.Label1->text(), QString()) << "cleared even when cancelled";
    EXPECT_EQ(w.form.ListView1->RowCount(), 0);
    ASSERT_EQ(w.ui.openFilters.size(), 1);
    EXPECT_EQ(w.ui.openFilters[0], TForm1::AddFileFilter());
    EXPECT_TRUE(w.ui.openFilters[0].startsWith(
        QStringLiteral("All Excel Presentations (*.xls *.xlsx *.xlsm *.xlsb *.xlam)")));

    w.ui.filesToChoose = {notes, dir.path() + QStringLiteral("/typed.xls"), a};
    w.form.SpeedButton3->click();
    EXPECT_EQ(w.names(), (QStringList{"notes.txt", "a.xls"})) << "a missing file adds no row";
    w.form.SpeedButton3->click();
    EXPECT_EQ(w.ui.openInitialNames.last(), notes) << "the previous first choice is offered";

    w.ui.folderToChoose = dir.path();
    w.form.Label1->setText(QStringLiteral("x"));
    w.form.SpeedButton4->click();
    EXPECT_EQ(w.form.Label1->text(), QString());
    EXPECT_EQ(w.ui.folderTitles.last(), QStringLiteral("Please Choose a Folder"));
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
    const Case cases[] = {
        {0, {"Book.xls", "book.xls", "zeta.xls", "_notes.xls"}},
        {1, {"_notes.xls", "zeta.xls", "Book.xls", "book.xls"}},
        {2, {"_notes.xls", "Book.xls", "book.xls", "zeta.xls"}}, // as text: 100KB 20KB 3KB
        {3, {"_notes.xls", "zeta.xls", "Book.xls", "book.xls"}}, // 1/10 1/2 12/1 as text
        {4, {"_notes.xls", "zeta.xls", "Book.xls", "book.xls"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        w.form.ListView1->header()->sectionClicked(c.column);
        EXPECT_EQ(w.form.SortColumn, c.column);
        EXPECT_EQ(w.names(), c.order);
        w.form.ListView1ColumnClick(c.column); // the same header again: the same order
        EXPECT_EQ(w.names(), c.order);
    }
    w.form.ListView1ColumnClick(1);
    w.addRows({"0.xls"});
    EXPECT_EQ(w.names().last(), QStringLiteral("0.xls")) << "added rows stay at the end";
}

TEST(TForm1Test, HelpHomeAndSetting)
{
    Window w;
    const QString help = QCoreApplication::applicationDirPath() + QStringLiteral("/tabulo.html");
    QFile::remove(help);
    w.form.SpeedButton13->click();
    EXPECT_TRUE(w.ui.opened.isEmpty()) << "no manual, nothing happens";
    EXPECT_TRUE(w.ui.boxes.empty());
    Touch(help);
    w.form.SpeedButton13->click();
    EXPECT_EQ(w.ui.opened, QStringList{help});
    QFile::remove(help);

    w.ui.shellSucceeds = false;
    w.form.SpeedButton14->click();
    EXPECT_EQ(w.ui.opened.last(), QStringLiteral("https://github.com/tabulo-app/tabulo"));
    EXPECT_TRUE(w.ui.boxes.empty()) << "a failed shell call shows nothing";

    w.form.SpeedButton10->click();
    EXPECT_EQ(w.ui.modalShown, 1);
}

TEST(TForm1Test, LocaleChangeReadsTheSeparatorAgain)
{
    Window w;
    const QChar system = QLocale::system().decimalPoint().size() == 1
                             ? QLocale::system().decimalPoint().at(0)
                             : QChar(u'.');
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
    const TextCase texts[] = {
        {"'abc' is not a valid floating point value", "'abc' is not a valid floating point value."},
        {"'' is not a valid floating point value", "'' is not a valid floating point value."},
        {"Done.", "Done."},
        {"Done!", "Done!"},
        {"Range 1-", "Range 1-"},
        {"a, b,", "a, b,"},
        {"ends in a blank ", "ends in a blank "},
        {"/tmp/", "/tmp/."},   // "/" sorts after "."
        {"count 7", "count 7."},
        {"(x)", "(x)"},        // ")" sorts before "."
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
    QDir::setCurrent(dir.path());
    w.form.OpenPaths({QStringLiteral("Single.xlsx"), dir.filePath(QStringLiteral("folder")), missing});
    QDir::setCurrent(before);

    EXPECT_EQ(w.names(), (QStringList{QStringLiteral("Single.xlsx"), QStringLiteral("A.xls")}));
    EXPECT_EQ(w.form.ListView1->Row(0)->path, dir.filePath(QStringLiteral("Single.xlsx")));
    EXPECT_TRUE(w.form.ListView1->Row(0)->checked);
    EXPECT_EQ(w.form.Label1->text(), QStringLiteral("Not found: ") + missing);

    Window quiet;
    quiet.form.OpenPaths({});
    EXPECT_EQ(quiet.form.ListView1->RowCount(), 0);
    EXPECT_TRUE(quiet.form.Label1->text().isEmpty());
}
