// The window driving the real conversion run against a fake "Excel.Application".
#include "app/Form1.h"

#include "FakeExcel.h"
#include "FakeUserInterface.h"

#include "convert/ConvertChecked.h"
#include "convert/ParseDecimal.h"
#include "list/WorkbookList.h"
#include "settings/TForm2.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// Each test gets a fresh fake user interface, fake Excel and temporary folder. By declaration
// order the fakes are built before the two forms and destroyed after them.
class WindowRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDecimalSeparator(u'.');
        ASSERT_TRUE(temp.isValid());
        // The output folder lies under the temporary one and does not exist before a run.
        output = temp.path() + QStringLiteral("/Output");
        form2.LabeledEdit2->setText(output);
        form.SetForm2(&form2);
        form.show();
    }

    // Gives the fake Excel a workbook of that many sheets under /books/ and appends a matching row
    // to the list, ticked unless told otherwise.
    void book(const QString& name, int sheets, bool checked = true)
    {
        const QString path = QStringLiteral("/books/") + name;
        excel.workbooks[path].sheets.resize(sheets);
        form.ListView1->AppendRows({{checked, name, path, QStringLiteral("1KB"), {}, {}}});
    }

    // Returns names only, sorted, so the expectations can list them in order. A folder not yet
    // made gives an empty list.
    QStringList files() const { return QDir(output).entryList(QDir::Files, QDir::Name); }

    FakeUserInterface ui;
    FakeExcel excel;
    QTemporaryDir temp;
    QString output;
    TForm2 form2;
    TForm1 form{[](RunView& view, OutputHolders& holders, ConversionFormat format) {
        return ConvertChecked(view, holders, format);
    }};
};

} // namespace

TEST_F(WindowRunTest, ToPngWritesTheTickedWorkbooksAndOpensTheFolder)
{
    book(QStringLiteral("Sales.xls"), 2);
    book(QStringLiteral("Skip.xls"), 1, false);
    book(QStringLiteral("Plan.xlsx"), 1);
    form.to1->trigger();
    // Skip.xls is unticked and gives no picture. Each sheet's picture takes its workbook's base
    // name and the sheet's number counted from 1.
    EXPECT_EQ(files(), (QStringList{"Plan1.png", "Sales1.png", "Sales2.png"}));
    // The fake's sheet (480 x 255 points, one black rectangle over it) at the settings' 100
    // per cent, in margins of 50 and 54 points.
    for (const QString& name : files()) {
        SCOPED_TRACE(name.toStdString());
        const QImage picture(output + u'/' + name);
        // 580 is 480 + 50 + 50 and 363 is 255 + 54 + 54. (50, 54) and (529, 308) are the sheet's
        // corners, and the pixels just outside them are margin.
        ASSERT_EQ(picture.size(), QSize(580, 363));
        EXPECT_EQ(picture.pixel(49, 53) & 0xFFFFFF, 0xFFFFFFu) << "margin";
        EXPECT_EQ(picture.pixel(530, 309) & 0xFFFFFF, 0xFFFFFFu) << "margin";
        EXPECT_EQ(picture.pixel(50, 54) & 0xFFFFFF, 0u) << "the sheet's first pixel";
        EXPECT_EQ(picture.pixel(529, 308) & 0xFFFFFF, 0u) << "the sheet's last pixel";
    }
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Successed!"));
    EXPECT_FALSE(form.ProgressBar1->isVisible());
    EXPECT_EQ(ui.opened, QStringList{output});
    EXPECT_TRUE(ui.boxes.empty());
    // The server is told to quit at the end of a successful run.
    EXPECT_TRUE(excel.log.contains(QStringLiteral("Quit")));
}

TEST_F(WindowRunTest, AnOutputFolderTheDesktopCannotOpenIsNamed)
{
    // The desktop refuses to open the folder. The run still succeeds, and a Notice box names the
    // folder.
    ui.shellSucceeds = false;
    book(QStringLiteral("Sales.xls"), 1);
    form.to1->trigger();
    EXPECT_EQ(files(), QStringList{"Sales1.png"});
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Successed!"));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Notice"));
    EXPECT_TRUE(ui.boxes[0].text.contains(output)) << ui.boxes[0].text.toStdString();
}

TEST_F(WindowRunTest, StopAfterTheCurrentWorksheet)
{
    book(QStringLiteral("Long.xls"), 3);
    bool stopped = false;
    // Stop is clicked while the first sheet is being copied. The run finishes that sheet, writes
    // Long1.bmp and goes no further, and the stop request is cleared afterwards.
    excel.onCall = [&](const QString& entry) {
        if (!stopped && entry == QLatin1String("Copy")) {
            stopped = true;
            form.SpeedButton1->click();
        }
    };
    form.tobmp1->trigger();
    EXPECT_EQ(files(), QStringList{"Long1.bmp"});
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Stopped!"));
    EXPECT_FALSE(form.StopRequested);
    EXPECT_FALSE(form.ProgressBar1->isVisible());
    EXPECT_TRUE(excel.log.contains(QStringLiteral("Quit")));
}

TEST_F(WindowRunTest, RowsRemovedDuringTheRunEndTheWalk)
{
    book(QStringLiteral("A.xls"), 1);
    book(QStringLiteral("B.xls"), 1);
    book(QStringLiteral("C.xls"), 1);
    bool removed = false;
    // Remove All is clicked from inside the first Open call, so the walk ends after A with one
    // Open in the log.
    excel.onCall = [&](const QString& entry) {
        if (!removed && entry.startsWith(QLatin1String("Open"))) {
            removed = true;
            form.SpeedButton5->click(); // Remove All while the first workbook converts
        }
    };
    form.ojpg1->trigger();
    EXPECT_EQ(files(), QStringList{"A1.jpg"});
    EXPECT_EQ(excel.log.filter(QStringLiteral("Open ")).size(), 1);
    EXPECT_EQ(form.ListView1->RowCount(), 0);
}

TEST_F(WindowRunTest, ServerThatCannotStartShowsTheErrorBox)
{
    // The fake refuses to create the server. An Error box without an icon is shown, the label
    // keeps its earlier text and the window leaves the running state.
    excel.createFails = true;
    book(QStringLiteral("A.xls"), 1);
    form.Label1->setText(QStringLiteral("before"));
    form.to1->trigger();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(ui.boxes[0].icon, UserInterface::Icon::None);
    EXPECT_EQ(form.Label1->text(), QStringLiteral("before"));
    EXPECT_FALSE(form.ProgressBar1->isVisible());
    EXPECT_FALSE(form.Running());
}
