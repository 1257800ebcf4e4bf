/*
 * Checks the workbook list widget together with the sort-key comparison, the file-stamp text and
 * the folder chooser it relies on. Rows come in either from real files made in a temporary folder,
 * through AddWorkbookFolder and AddWorkbookFile, or as ready-made rows through AppendRows. They
 * are read back both as WorkbookRow values from Row and as the tree items' column text, so both
 * views must describe the same rows. Checks and selection are set directly on the tree items, and
 * the list's operations must carry those states with their rows.
 */
#include "list/BrowseForFolder.h"
#include "list/FileStampText.h"
#include "list/SortCompare.h"
#include "list/WorkbookList.h"

#include "FakeUserInterface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>

using namespace tabulo;

namespace {

// Creates or truncates the file, then grows it to size bytes when size is positive; a failed
// ASSERT only returns from this helper, though the test is still marked failed.
void Touch(const QString& path, qint64 size = 0)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    if (size > 0) {
        ASSERT_TRUE(f.resize(size)); // sparse: no real disk space
    }
}

// Reads one column's text from every top-level item in display order, which is what the widget
// shows.
QStringList Column(const WorkbookList& list, int column)
{
    QStringList out;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        out << list.topLevelItem(i)->text(column);
    return out;
}

// Goes through Row, so it tests the list's own mapping from item check states to WorkbookRow.
QList<bool> Checks(const WorkbookList& list)
{
    QList<bool> out;
    for (int i = 0; i < list.RowCount(); ++i)
        out << list.Row(i)->checked;
    return out;
}

// Appends one checked row per name, with path /books/<name>, size 1KB and empty stamps, without
// touching the disk.
void AddRows(WorkbookList& list, const QStringList& names)
{
    std::vector<WorkbookRow> rows;
    for (const QString& n : names)
        rows.push_back({true, n, QStringLiteral("/books/") + n, QStringLiteral("1KB"), {}, {}});
    list.AppendRows(rows);
}

} // namespace

// Six files end in xls, xlsx, xlsm, xlsb or xlam in some letter case, a hidden one included, and
// the folder Sub.xls matches too, giving 7. Other endings, a bare "xls", a trailing space and
// anything inside subfolders are left out.
TEST(WorkbookListTest, AddFolderTakesTheFiveExtensionsOfAnyCaseOneFolderDeep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    for (const char* name : {"Book.XLSX", "Old.Xls", ".hidden.xlsx", "a.xlsb", "b.xlam", "c.xlsm", "book.xlsx.bak",
                             "book.xltx", "book.csv", "xls", "noext", "d.XLS "})
        Touch(root + u'/' + QLatin1String(name));
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("Sub.xls")));
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("plain")));
    Touch(root + QStringLiteral("/Sub.xls/inner.xls"));
    Touch(root + QStringLiteral("/plain/deep.xlsx"));

    WorkbookList list;
    EXPECT_EQ(list.AddWorkbookFolder(root), 7);

    QStringList names = Column(list, ColumnName);
    names.sort();
    EXPECT_EQ(names, (QStringList{".hidden.xlsx", "Book.XLSX", "Old.Xls", "Sub.xls", "a.xlsb", "b.xlam", "c.xlsm"}));
    for (int i = 0; i < list.RowCount(); ++i) {
        const WorkbookRow row = *list.Row(i);
        EXPECT_EQ(row.path, root + u'/' + row.name);
        EXPECT_TRUE(row.checked);
        if (row.name == QLatin1String("Sub.xls")) {
            EXPECT_EQ(row.size, QStringLiteral("0KB")) << "a folder counts no bytes";
        }
        EXPECT_FALSE(row.created.isEmpty());
        EXPECT_FALSE(row.modified.isEmpty());
    }

    // A missing folder and an empty path add 0 rows; the subfolder on its own yields its one
    // workbook, taking the list from 7 to 8.
    EXPECT_EQ(list.AddWorkbookFolder(root + QStringLiteral("/missing")), 0);
    EXPECT_EQ(list.AddWorkbookFolder(QString()), 0);
    EXPECT_EQ(list.AddWorkbookFolder(root + QStringLiteral("/plain")), 1);
    EXPECT_EQ(list.RowCount(), 8);
}

// Sizes are whole kilobytes rounded down: 1023 bytes gives 0KB, 2047 gives 1KB, 5000 gives 4KB,
// and 3 GiB gives 3145728KB, beyond a 32-bit byte count.
TEST(WorkbookListTest, AddWorkbookFileSizesAndLookups)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        qint64 bytes;
        const char* size;
    };
    const Case cases[] = {
        {"empty.xls", 0, "0KB"},    {"a.xls", 1023, "0KB"}, {"b.xls", 1024, "1KB"},
        {"c.xls", 2047, "1KB"},     {"d.xls", 2048, "2KB"}, {"big.xlsx", 3LL * 1024 * 1024 * 1024, "3145728KB"},
        {"notes.txt", 5000, "4KB"}, // Add File takes any extension
    };
    WorkbookList list;
    for (const Case& c : cases) {
        const QString path = dir.path() + u'/' + QLatin1String(c.name);
        Touch(path, c.bytes);
        ASSERT_TRUE(list.AddWorkbookFile(path));
        const WorkbookRow row = *list.Row(list.RowCount() - 1);
        EXPECT_EQ(row.size, QLatin1String(c.size)) << c.name;
        EXPECT_EQ(row.name, QLatin1String(c.name));
        EXPECT_EQ(row.path, path);
    }
    // A missing file or empty path adds nothing, so the count stays at the seven cases.
    EXPECT_FALSE(list.AddWorkbookFile(dir.path() + QStringLiteral("/gone.xls")));
    EXPECT_FALSE(list.AddWorkbookFile(QString()));
    EXPECT_EQ(list.RowCount(), int(std::size(cases)));

    // The same file twice gives two identical rows.
    const QString again = dir.path() + QStringLiteral("/b.xls");
    // Row 2 holds the first b.xls, so the new last row is compared with it.
    ASSERT_TRUE(list.AddWorkbookFile(again));
    EXPECT_EQ(list.Row(2)->path, list.Row(list.RowCount() - 1)->path);
    EXPECT_EQ(list.Row(2)->modified, list.Row(list.RowCount() - 1)->modified);
    // Row returns an empty optional for an index equal to RowCount.
    EXPECT_FALSE(list.Row(list.RowCount()).has_value()) << "no row past the end";
}

// Rows start checked; after unchecking the middle one, each InvertChecks flips every row on its
// own rather than setting one state for all.
TEST(WorkbookListTest, CheckInvertsEveryRow)
{
    WorkbookList list;
    list.InvertChecks(); // empty list: nothing to do
    AddRows(list, {"1.xls", "2.xls", "3.xls"});
    list.topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    list.InvertChecks();
    EXPECT_EQ(Checks(list), (QList<bool>{false, true, false}));
    list.InvertChecks();
    EXPECT_EQ(Checks(list), (QList<bool>{true, false, true}));
}

TEST(WorkbookListTest, RemoveSelectedKeepsTheOthersInOrder)
{
    WorkbookList list;
    AddRows(list, {"1", "2", "3", "4", "5"});
    list.RemoveSelected();
    EXPECT_EQ(list.RowCount(), 5) << "nothing selected, nothing removed";
    // Rows 1 and 3 hold "2" and "4".
    list.topLevelItem(1)->setSelected(true);
    list.topLevelItem(3)->setSelected(true);
    list.RemoveSelected();
    EXPECT_EQ(Column(list, ColumnName), (QStringList{"1", "3", "5"}));
    list.RemoveAll();
    EXPECT_EQ(list.RowCount(), 0);
}

// Only a to z are folded onto A to Z before the UTF-8 bytes are compared, so [, _ and ` sort after
// every letter and any non-ASCII character after all ASCII.
TEST(SortCompareTest, BytesWithCapitalLetters)
{
    struct Case {
        const char* first;
        const char* second;
        int sign;
    };
    const Case cases[] = {
        {"zeta.xls", "_notes.xls", -1}, // Z (0x5A) lies below _ (0x5F)
        {"Book.xls", "book.xls", 0},
        {"BOOK", "book", 0},
        {"book", "book.xls", -1}, // a beginning sorts first
        {"", "a", -1},
        {"100KB", "20KB", -1}, // sizes sort as text
        {"20KB", "3KB", -1},
        {"a[", "A{", -1},                         // only a-z map; [ and { keep their codes
        {"a", "`", -1},                           // a counts as A (0x41), below ` (0x60)
        {"zz", "\xc3\xa9", -1},                   // é is 0xC3 0xA9, above every ASCII byte
        {"\xef\xbd\x9e", "\xf0\x9f\x98\x80", -1}, // U+FF5E before U+1F600 in UTF-8 bytes
        {"\xc3\xa9", "\xc3\x89", 1},              // é and É differ: only a-z are folded
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.first);
        const QString b = QString::fromUtf8(c.second);
        const int want = c.sign;
        const int got = CompareSortKeys(a, b);
        // Only the sign is checked, in both argument orders, so every pair must compare
        // antisymmetrically.
        EXPECT_EQ((got > 0) - (got < 0), want) << c.first << " vs " << c.second;
        const int back = CompareSortKeys(b, a);
        EXPECT_EQ((back > 0) - (back < 0), -want) << c.second << " vs " << c.first;
    }
}

// "b" and "B" compare equal, so a stable sort keeps "b" first; the unchecked "B" and the selected
// "c" must keep those states at positions 2 and 3.
TEST(WorkbookListTest, SortRowsIsStableAndKeepsChecksAndSelection)
{
    WorkbookList list;
    AddRows(list, {"b", "B", "a", "c"});
    list.topLevelItem(1)->setCheckState(0, Qt::Unchecked); // the "B" row
    list.topLevelItem(3)->setSelected(true);               // the "c" row
    auto byName = [](const QTreeWidgetItem* x, const QTreeWidgetItem* y) {
        return CompareSortKeys(x->text(0), y->text(0));
    };
    list.SortRows(byName);
    EXPECT_EQ(Column(list, ColumnName), (QStringList{"a", "b", "B", "c"}));
    EXPECT_EQ(Checks(list), (QList<bool>{true, true, false, true}));
    EXPECT_TRUE(list.topLevelItem(3)->isSelected());
    EXPECT_FALSE(list.topLevelItem(0)->isSelected());

    // A later append stays at the end even after SortRows has run.
    AddRows(list, {"0"});
    EXPECT_EQ(list.topLevelItem(4)->text(0), QStringLiteral("0")) << "no sorting by itself";
}

TEST(WorkbookListTest, OnlyTheNameCellIsEditedInPlace)
{
    WorkbookList list;
    AddRows(list, {"a.xls"});
    list.show();
    list.editItem(list.topLevelItem(0), ColumnPath);
    EXPECT_EQ(list.findChild<QLineEdit*>(), nullptr);
    list.editItem(list.topLevelItem(0), ColumnName);
    EXPECT_NE(list.findChild<QLineEdit*>(), nullptr);
}

// Seconds round down to an even number: 10:15:31 and 10:15:30.999 show :30, 23:59:59.999 shows
// 11:59:58 PM. A time that rounds to exactly midnight, 0:00:00 or 0:00:01, shows only the date,
// while 0:00:02 shows 12:00:02 AM.
TEST(FileStampTextTest, TwoSecondStepsAndMidnight)
{
    StampFormat us; // M/d/yy, 12-hour clock without a leading zero, AM/PM after
    StampFormat iso;
    iso.dateFormat = QStringLiteral("yyyy-MM-dd");
    iso.twelveHour = false;
    iso.hourLeadingZero = true;
    StampFormat first = us;
    first.designatorFirst = true;
    first.timeSeparator = QStringLiteral(".");

    struct Case {
        QTime time;
        const StampFormat* format;
        const char* text;
    };
    const Case cases[] = {
        {QTime(10, 15, 31), &us, "3/7/24 10:15:30 AM"},
        {QTime(10, 15, 30, 999), &us, "3/7/24 10:15:30 AM"},
        {QTime(0, 0, 1), &us, "3/7/24"},
        {QTime(0, 0, 0), &us, "3/7/24"},
        {QTime(0, 0, 2), &us, "3/7/24 12:00:02 AM"},
        {QTime(12, 0, 0), &us, "3/7/24 12:00:00 PM"},
        {QTime(23, 59, 59, 999), &us, "3/7/24 11:59:58 PM"},
        {QTime(9, 5, 7), &iso, "2024-03-07 09:05:06"},
        {QTime(21, 5, 6), &iso, "2024-03-07 21:05:06"},
        {QTime(21, 5, 6), &first, "3/7/24 PM 9.05.06"},
    };
    for (const Case& c : cases) {
        const QDateTime stamp(QDate(2024, 3, 7), c.time, Qt::LocalTime);
        EXPECT_EQ(FileStampText(stamp, *c.format), QLatin1String(c.text)) << c.text;
        // A stamp in universal time shows the same local text.
        EXPECT_EQ(FileStampText(stamp.toUTC(), *c.format), QLatin1String(c.text)) << c.text;
    }
    // An invalid QDateTime gives an empty string.
    EXPECT_EQ(FileStampText(QDateTime(), us), QString());
}

// The German format gives day.month.year dates and a 24-hour clock with a leading zero; 9:05:07
// still shows 09:05:06 after the even-second rounding.
TEST(FileStampTextTest, FormatsReadFromTheLocale)
{
    const StampFormat us = StampFormat::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(us.twelveHour);
    EXPECT_FALSE(us.hourLeadingZero);
    EXPECT_FALSE(us.designatorFirst);
    EXPECT_EQ(us.timeSeparator, QStringLiteral(":"));
    EXPECT_EQ(us.dateFormat, QStringLiteral("M/d/yy"));

    const StampFormat de = StampFormat::FromLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_FALSE(de.twelveHour);
    EXPECT_TRUE(de.hourLeadingZero);
    const QDateTime stamp(QDate(2024, 3, 7), QTime(9, 5, 7), Qt::LocalTime);
    EXPECT_EQ(FileStampText(stamp, de), QStringLiteral("07.03.24 09:05:06"));
}

// The fake interface records each dialog title and answers with folderToChoose; with none set, the
// call counts as cancelled and gives an empty string.
TEST(BrowseForFolderTest, AbsolutePathOrEmpty)
{
    FakeUserInterface ui;
    EXPECT_EQ(BrowseForFolder(QString()), QString()) << "cancelled";
    EXPECT_EQ(ui.folderTitles, QStringList{QStringLiteral("Please Choose a Folder")});

    ui.folderToChoose = QStringLiteral("/");
    EXPECT_EQ(BrowseForFolder(QString()), QStringLiteral("/"));
    ui.folderToChoose = QStringLiteral("/tmp/");
    // A trailing slash is dropped except on the root, and a relative choice is made absolute
    // against the current directory.
    EXPECT_EQ(BrowseForFolder(QString()), QStringLiteral("/tmp"));
    ui.folderToChoose = QStringLiteral("relative/dir");
    EXPECT_EQ(BrowseForFolder(QString()), QDir::currentPath() + QStringLiteral("/relative/dir"));
}
