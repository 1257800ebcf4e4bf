// Every worksheet the office pictures, of the shared corpus and of our own scripts
// workbook, played by our player: no letter comes out as a missing-glyph box while some
// installed face holds it (the office would have drawn it in that face). The office and the
// player both see the machine's fonts, so the verdict holds whatever fonts are installed.

#include "ServerTestSupport.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "tests/metafile/PlayedLetters.h"

#include <QGuiApplication>
#include <QStringList>

#include <gtest/gtest.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

using CorpusLetters = SharedOfficeTest;

// The letters of one worksheet's metafile that the player drew as boxes although some
// installed face holds them, as "U+0627 in Calibri"; played at half its nominal size (the
// faces a run needs do not depend on the size).
QStringList boxedLetters(const QByteArray& emf)
{
    const EmfHeader header = readEmfHeader(emf);
    const QSize size(std::clamp((header.frameRight - header.frameLeft) * 96 / 2540 / 2, 1, 8000),
                     std::clamp((header.frameBottom - header.frameTop) * 96 / 2540 / 2, 1, 8000));
    emf::PlaybackStats stats;
    playWithStats(emf, size, &stats);
    return boxedThoughHeld(stats);
}

} // namespace

TEST_F(CorpusLetters, NoLetterIsABoxWhereSomeInstalledFaceHoldsIt)
{
    QStringList books;
    for (const ManifestWorkbook& book : readManifest())
        books << corpusDir() + QLatin1Char('/') + book.file;
    books << QStringLiteral(TABULO_FIXTURES_DIR "/emf/scripts.xlsx");
    ASSERT_GT(books.size(), 10);

    Clipboard clipboard;
    CurrentClipboardScope scope(clipboard);
    int played = 0, sheets = 0;
    QStringList boxed, refused;
    for (const QString& book : books) {
        SCOPED_TRACE(book.toStdString());
        app->getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {book});
        const int count = variantToInt32(app->getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")));
        for (std::int32_t n = 1; n <= count; ++n) {
            ++sheets;
            const QString where = QStringLiteral("%1, worksheet %2").arg(book.section(QLatin1Char('/'), -1)).arg(n);
            clipboard.open();
            clipboard.empty();
            clipboard.close();
            try {
                app->getObject(QStringLiteral("Worksheets"), {n}).call(QStringLiteral("Activate"));
                app->getObject(QStringLiteral("ActiveSheet"))
                    .getObject(QStringLiteral("UsedRange"))
                    .call(QStringLiteral("Select"));
                app->getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
            } catch (const AutomationError& e) {
                refused << where + QStringLiteral(": ") + QString::fromUtf8(e.what());
                continue;
            }
            const QByteArray emf = clipboard.data(ClipboardEnhancedMetafile);
            if (emf.isEmpty())
                continue;
            ++played;
            for (const QString& letter : boxedLetters(emf))
                boxed << where + QStringLiteral(": ") + letter;
        }
        app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    }
    std::printf("  %d of %d worksheets played\n", played, sheets);
    for (const QString& r : refused)
        std::printf("  not copied: %s\n", qPrintable(r));
    // the corpus's worksheets are nearly all pictured; a handful of refusals would not hide
    // a box, a suite that played nothing would
    EXPECT_GE(played, sheets * 9 / 10);
    EXPECT_TRUE(boxed.isEmpty()) << "drawn as boxes:\n" << boxed.join(QLatin1Char('\n')).toStdString();
}

int main(int argc, char** argv)
{
    // Playing text needs the font database.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
