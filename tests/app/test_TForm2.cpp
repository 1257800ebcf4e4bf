/*
 * Drives the settings dialog with a fake user interface that records message boxes, conversion
 * errors and folder-browser titles instead of showing them. OK parses the scale text with the
 * global decimal separator and then accepts, shows a range notice or reports a conversion error,
 * never rewriting the text. Cancel restores the start texts, while the close box, Escape and Enter
 * keep what was typed. The range, the start texts and the notice all follow the settings table,
 * and SeparatorGuard puts the global separator back after tests that change it.
 */
#include "settings/TForm2.h"

#include "controls/TImage.h"
#include "convert/ParseDecimal.h"
#include "convert/RunSettings.h"

#include "FakeUserInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace tabulo;

namespace {

// One typed scale text, the decimal separator in force while OK checks it, and what OK must lead
// to.
struct OkCase {
    const char* text;
    QChar separator;
    const char* outcome; // "close", "notice" or the conversion error shown
};

// Restores the decimal separator whatever a test sets.
struct SeparatorGuard {
    // Taken when the guard is built, before the test changes anything.
    QChar saved = DecimalSeparator();
    ~SeparatorGuard() { SetDecimalSeparator(saved); }
};

} // namespace

TEST(TForm2Test, StartsWithTheDefaultTexts)
{
    TForm2 form;
    EXPECT_EQ(form.ScalePercentText(), QStringLiteral("100"));
    EXPECT_EQ(form.OutputFolderText(), QDir::homePath() + QStringLiteral("/Output"));
    EXPECT_TRUE(QDir::isAbsolutePath(DefaultOutputFolder()));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Setting"));
    EXPECT_FALSE(form.Button1->isDefault());
    EXPECT_FALSE(form.Button1->autoDefault());
    EXPECT_FALSE(form.Button2->autoDefault());
}

TEST(TForm2Test, OkChecksTheScale)
{
    SeparatorGuard guard;
    const QChar dot = u'.';
    const QChar comma = u',';
    // With a dot, '1e2' is accepted as 100 and '-50' parses but falls below 30. '1,000' is not
    // read as a thousand, and ' 55 ' passes with its spaces yet stays as typed.
    const OkCase cases[] = {
        {"30", dot, "close"},
        {"100", dot, "close"},
        {"29.99", dot, "notice"},
        {"100.01", dot, "notice"},
        {" 55 ", dot, "close"},
        {"55%", dot, "'55%' is not a valid floating point value"},
        {"", dot, "'' is not a valid floating point value"},
        {"1e2", dot, "close"},
        {"5e1", dot, "close"},
        {"-50", dot, "notice"},
        {"1,000", dot, "'1,000' is not a valid floating point value"},
        {"50,5", comma, "close"},
        {"50.5", comma, "'50.5' is not a valid floating point value"},
    };
    // Each case gets a fresh dialog and fake, so boxes and errors from one case never reach the
    // next.
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.text);
        SetDecimalSeparator(c.separator);
        FakeUserInterface ui;
        TForm2 form;
        form.show();
        form.LabeledEdit1->setText(QString::fromUtf8(c.text));
        form.Button1->click();
        const QString outcome = QString::fromUtf8(c.outcome);
        if (outcome == QLatin1String("close")) {
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_TRUE(ui.boxes.empty());
            EXPECT_TRUE(ui.errors.isEmpty());
        } else if (outcome == QLatin1String("notice")) {
            EXPECT_TRUE(form.isVisible());
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Notice"));
            EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Please Set quality between 30 to 100."));
            EXPECT_EQ(ui.boxes[0].icon, UserInterface::Icon::None);
            EXPECT_TRUE(ui.errors.isEmpty());
        } else {
            EXPECT_TRUE(form.isVisible());
            EXPECT_TRUE(ui.boxes.empty());
            // A text that is not a number goes to the error list, not to a box, and the dialog
            // stays open.
            EXPECT_EQ(ui.errors, QStringList{outcome});
        }
        EXPECT_EQ(form.ScalePercentText(), QString::fromUtf8(c.text)) << "the text stays as typed";
    }
}

// The dialog takes its start-up texts, its range and the words about it from the settings'
// table, so a bound changed there changes the check, the hint and the notice together.
TEST(TForm2Test, FollowsTheSettingsTable)
{
    SeparatorGuard guard;
    SetDecimalSeparator(u'.');
    const settings::DecimalSetting& scale = settings::kScalePercent;
    {
        TForm2 form;
        EXPECT_EQ(form.ScalePercentText(), QString::number(scale.startValue));
        EXPECT_EQ(form.OutputFolderText(),
                  QDir::homePath() + u'/' + QLatin1String(settings::kOutputFolder.startInHome));
        EXPECT_EQ(form.Label1->text(), QStringLiteral("(%1-%2%)").arg(scale.minimum).arg(scale.maximum));
    }
    // The bounds are inclusive, and a hundredth beyond either one is refused. The command line's
    // maximum is accepted only when it does not exceed the dialog's.
    const struct {
        double value;
        bool accepted;
    } cases[] = {
        {double(scale.minimum), true},
        {double(scale.maximum), true},
        {scale.minimum - 0.01, false},
        {scale.maximum + 0.01, false},
        {double(scale.commandLineMaximum), scale.commandLineMaximum <= scale.maximum},
    };
    for (const auto& c : cases) {
        // Two decimals are always written, so a bound of 30 is typed as '30.00'.
        const QString text = QString::number(c.value, 'f', 2);
        SCOPED_TRACE(text.toStdString());
        FakeUserInterface ui;
        TForm2 form;
        form.show();
        form.LabeledEdit1->setText(text);
        form.Button1->click();
        EXPECT_EQ(form.result() == QDialog::Accepted, c.accepted);
        if (c.accepted)
            continue;
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text,
                  QStringLiteral("Please Set quality between %1 to %2.").arg(scale.minimum).arg(scale.maximum));
        // Cancel after a refused OK puts back the table's start text.
        form.Button2->click();
        EXPECT_EQ(form.ScalePercentText(), settings::StartText(scale)) << "Cancel restores";
    }
}

TEST(TForm2Test, CancelRestoresTheStartTextsEvenAfterBrowsing)
{
    FakeUserInterface ui;
    TForm2 form;
    form.show();
    // The fake browser returns /tmp when the folder button is pressed.
    ui.folderToChoose = QStringLiteral("/tmp");
    form.SpeedButton1->click();
    EXPECT_EQ(form.OutputFolderText(), QStringLiteral("/tmp"));
    form.LabeledEdit1->setText(QStringLiteral("42"));
    // Both texts return to their start values although browsing changed the folder.
    form.Button2->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.OutputFolderText(), DefaultOutputFolder());
    EXPECT_EQ(form.ScalePercentText(), QStringLiteral("100"));
}

TEST(TForm2Test, CancelledBrowserLeavesTheFolder)
{
    FakeUserInterface ui;
    TForm2 form;
    form.LabeledEdit2->setText(QStringLiteral("/data/pictures"));
    // With no folder to choose, the fake browser acts as cancelled. Its title is recorded and the
    // edit keeps its text.
    form.SpeedButton1->click();
    EXPECT_EQ(ui.folderTitles, QStringList{QStringLiteral("Please Choose a Folder")});
    EXPECT_EQ(form.OutputFolderText(), QStringLiteral("/data/pictures"));
}

TEST(TForm2Test, CloseBoxKeepsWhatWasTyped)
{
    FakeUserInterface ui;
    TForm2 form;
    form.show();
    form.LabeledEdit1->setText(QStringLiteral("abc"));
    form.LabeledEdit2->setText(QStringLiteral("somewhere"));
    // The close box hides the dialog without checking the scale text, so no box or error appears
    // and both texts survive the next show.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.errors.isEmpty());
    form.show();
    EXPECT_EQ(form.ScalePercentText(), QStringLiteral("abc"));
    EXPECT_EQ(form.OutputFolderText(), QStringLiteral("somewhere"));
}

TEST(TForm2Test, EscapeAndEnterDoNotCloseTheDialog)
{
    FakeUserInterface ui;
    TForm2 form;
    form.show();
    form.LabeledEdit1->setText(QStringLiteral("abc"));
    // 'abc' would make OK report an error, so an empty error list shows that Enter never pressed
    // OK. This matches Button1 and Button2 not being default buttons.
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(form.LabeledEdit1, &press);
        EXPECT_TRUE(form.isVisible()) << key;
        EXPECT_EQ(form.ScalePercentText(), QStringLiteral("abc")) << "Escape is not Cancel: " << key;
    }
    EXPECT_TRUE(ui.errors.isEmpty()) << "Enter does not press OK";
}

TEST(TForm2Test, BackgroundStretchesWithTheDialog)
{
    TForm2 form;
    form.show();
    form.resize(600, 400);
    // The background image follows the resize while the scale edit keeps its place.
    EXPECT_EQ(form.Image1->geometry(), form.rect());
    EXPECT_EQ(form.LabeledEdit1->geometry(), QRect(64, 52, 121, 21));
    // The teal reaches the new corners: no band of bare window shows.
    const QImage shown = form.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(600, 400));
    // These points lie by the new bottom edge, the right edge and the corners. Each must be within
    // a summed difference of 30 from the teal 13, 172, 141.
    for (const QPoint p : {QPoint(3, 396), QPoint(596, 3), QPoint(596, 396), QPoint(300, 396)}) {
        const QColor c = shown.pixelColor(p);
        EXPECT_LE(std::abs(c.red() - 13) + std::abs(c.green() - 172) + std::abs(c.blue() - 141), 30)
            << p.x() << "," << p.y() << " shows " << c.name().toStdString();
    }
}
