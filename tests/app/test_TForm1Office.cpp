// A whole run through the window against LibreOffice, on a real workbook of the corpus.
#include "app/Form1.h"

#include "FakeUserInterface.h"

#include "convert/ConvertChecked.h"
#include "convert/ParseDecimal.h"
#include "list/WorkbookList.h"
#include "server/ServerRegistration.h"
#include "settings/TForm2.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>

using namespace tabulo;

// Skips when the corpus has no Book1.xlsx, then converts it to PNG through the window's to1 action
// with the scale at 50 and checks the pictures, the status, the opened folder and the untouched
// workbook.
TEST(WindowOfficeTest, CorpusWorkbookToPng)
{
    const QString workbook = QStringLiteral(TABULO_CORPUS_DIR "/Book1.xlsx");
    if (!QFileInfo::exists(workbook))
        GTEST_SKIP() << "no corpus at " << TABULO_CORPUS_DIR;
    // The separator is global state that other tests change, so fixing it to a dot keeps the scale
    // text read the same way in every run.
    SetDecimalSeparator(u'.');
    registerLibreOfficeServer();

    FakeUserInterface ui;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The folder sits under the temporary one and does not exist yet, so the run has to make it.
    const QString output = temp.path() + QStringLiteral("/Output");
    TForm2 form2;
    form2.LabeledEdit2->setText(output);
    form2.LabeledEdit1->setText(QStringLiteral("50"));
    TForm1 form([](RunView& view, OutputHolders& holders, ConversionFormat format) {
        return ConvertChecked(view, holders, format);
    });
    form.SetForm2(&form2);
    form.show();
    ASSERT_TRUE(form.ListView1->AddWorkbookFile(workbook));
    // The workbook's bytes before the run, to compare with those read after it. A file that cannot
    // be opened gives an empty array.
    const QByteArray before = [&] {
        QFile f(workbook);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    form.to1->trigger();

    EXPECT_TRUE(ui.boxes.empty()) << (ui.boxes.empty() ? "" : ui.boxes[0].text.toStdString());
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Successed!"));
    EXPECT_FALSE(form.ProgressBar1->isVisible());
    EXPECT_EQ(ui.opened, QStringList{output});
    EXPECT_EQ(QDir(output).entryList(QDir::Files, QDir::Name), (QStringList{"Book11.png", "Book12.png"}));
    // Book1's sheets (9470 x 12542 and 18330 x 6141 hundredths of a millimetre, margins 1778
    // at the sides and 1905 above and below) in points, halved: the range at the settings'
    // scale in white margins of 50 and 54 points, with the sheet's cells in it.
    struct Expected {
        const char* name;
        QSize range;
    };
    // Worked through for Book11: 9470 hundredths of a millimetre is 94.7 mm, about 268.4 points,
    // and at the 50 per cent set above about 134. The picture is then 134 + 100 wide.
    for (const Expected& e : {Expected{"Book11.png", QSize(134, 178)}, Expected{"Book12.png", QSize(260, 87)}}) {
        SCOPED_TRACE(e.name);
        const QImage picture(output + u'/' + QString::fromLatin1(e.name));
        ASSERT_FALSE(picture.isNull());
        ASSERT_EQ(picture.size(), e.range + QSize(50 + 50, 54 + 54));
        int ink = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                // Alpha is masked off so only the colour decides whether a pixel is white. Inside
                // the range, a grey below 160 counts as ink.
                const bool white = (picture.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
                if (!QRect(QPoint(50, 54), e.range).contains(x, y))
                    ASSERT_TRUE(white) << "margin pixel " << x << "," << y;
                else if (qGray(picture.pixel(x, y)) < 160)
                    ++ink;
            }
        EXPECT_GT(ink, 100) << "the sheet's cells are drawn";
    }
    QFile after(workbook);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before) << "the workbook is never modified";
    // LibreOffice keeps this lock file beside a document it has open, so it must be gone after the
    // run.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(workbook).dir().filePath(QStringLiteral(".~lock.Book1.xlsx#"))))
        << "no lock file left";
}
