// The containers of workbook files, read without the office: zip archives (office
// packages) and compound files (.xls).

#include "SheetKindsTestSupport.h"

#include "formats/CompoundFile.h"
#include "formats/ZipArchive.h"

#include <gtest/gtest.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

TEST(ZipArchive, ReadsStoredAndDeflatedEntriesAndRefusesBadOnes)
{
    const QByteArray text = QByteArray("<worksheet>").repeated(400);
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const QByteArray bytes = zipOf({{"xl/A.xml", text}, {"empty", {}}}, deflate);
        const ZipArchive zip(bytes);
        ASSERT_TRUE(zip.isValid());
        EXPECT_EQ(zip.read(QStringLiteral("XL/a.XML")), text) << "names compare without case";
        EXPECT_EQ(zip.read(QStringLiteral("empty")), QByteArray());
        EXPECT_EQ(zip.readStart(QStringLiteral("xl/A.xml"), 11), QByteArray("<worksheet>"));
        EXPECT_FALSE(zip.read(QStringLiteral("missing")));

        // A changed byte of content fails the checksum (stored) or the inflation (deflated).
        QByteArray changed = bytes;
        changed[30 + 8 + 5] = char(changed[30 + 8 + 5] ^ 0x20);
        EXPECT_FALSE(ZipArchive(changed).read(QStringLiteral("xl/A.xml")));
    }
    // An entry that declares a smaller size than it inflates to, or a size past the cap.
    QByteArray lying = zipOf({{"a", text}}, true);
    const qsizetype sizeField = lying.indexOf("PK\x01\x02") + 24;
    lying[sizeField] = char(lying[sizeField] - 1);
    EXPECT_FALSE(ZipArchive(lying).read(QStringLiteral("a")));
    QByteArray huge = zipOf({{"a", text}}, true);
    huge[sizeField + 3] = char(0x7F);
    EXPECT_FALSE(ZipArchive(huge).read(QStringLiteral("a")));
}

TEST(CompoundFile, ReadsTheWorkbookStreamOfRealFiles)
{
    for (const char* name : {"44010-TwoCharts.xls", "53446.xls", "sheet_visibility.xls"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = fileBytes(corpus(name));
        const CompoundFile file(bytes);
        ASSERT_TRUE(file.isValid());
        const auto stream = file.stream(QStringLiteral("WORKBOOK"));
        ASSERT_TRUE(stream);
        // A BIFF8 stream opens with the globals' BOF record.
        EXPECT_TRUE(stream->startsWith(QByteArray("\x09\x08\x10\x00\x00\x06\x05\x00", 8)));
        EXPECT_FALSE(file.stream(QStringLiteral("NoSuchStream")));
    }
    // Small streams live in the mini stream.
    const QByteArray bytes = fileBytes(corpus("44010-TwoCharts.xls"));
    const auto summary = CompoundFile(bytes).stream(QStringLiteral("\x05SummaryInformation"));
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->startsWith(QByteArray("\xFE\xFF", 2)));
}

} // namespace
