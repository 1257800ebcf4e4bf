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

TEST(WindowOfficeTest, CorpusWorkbookToPng)
{
    const QString workbook = QStringLiteral(TABULO_CORPUS_DIR "/Book1.xlsx");
    if (!QFileInfo::exists(workbook))
        GTEST_SKIP() << "no corpus at " << TABULO_CORPUS_DIR;
    SetDecimalSeparator(u'.');
    registerLibreOfficeServer();

    FakeUserInterface ui;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString output = temp.path() + QStringLiteral("/Output");
    TForm2 form2;
    form2.LabeledEdit2->setText(output);
    TForm1 form([](RunView& view, OutputHolders& holders, ConversionFormat format) {
        return ConvertChecked(view, holders, format);
    });
    form.SetForm2(&form2);
    form.show();
    ASSERT_TRUE(form.ListView1->AddWorkbookFile(workbook));
    const QByteArray before = [&] {
        QFile f(workbook);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    form.to1->trigger();

    EXPECT_TRUE(ui.boxes.empty()) << (ui.boxes.empty() ? "" : ui.boxes[0].text.toStdString());
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Successed!"));
    EXPECT_FALSE(form.ProgressBar1->isVisible());
    EXPECT_EQ(ui.opened, QStringList{output});
    const QStringList files = QDir(output).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.first(), QStringLiteral("Book11.png"));
    for (const QString& name : files) {
        const QImage picture(output + u'/' + name);
        EXPECT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_GT(picture.width(), 20) << name.toStdString();
    }
    QFile after(workbook);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before) << "the workbook is never modified";
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(workbook).dir().filePath(
        QStringLiteral(".~lock.Book1.xlsx#"))))
        << "no lock file left";
}
