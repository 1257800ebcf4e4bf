// The command line end to end: the tabulo program, the LibreOffice server and the corpus.

#include "CorpusSheetKinds.h"
#include "OfficeProcesses.h"
#include "PicturePixels.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <sys/types.h>

namespace {

struct SheetFigures {
    QString name;
    // 1/100 mm, as the manifest gives them.
    double width, height, left, right, top, bottom;
    QString range; // the used range, "A1:A1" for a sheet without cells
};

// The manifest's workbooks, in its order.
QStringList manifestWorkbooks()
{
    QStringList names;
    QFile manifest(QStringLiteral(TABULO_CORPUS_DIR "/MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly))
        return names;
    QTextStream in(&manifest);
    in.readLine();
    while (!in.atEnd()) {
        const QString name = in.readLine().section(u'\t', 0, 0);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

// The corpus manifest's worksheets of one workbook, in order (it lists chart, macro and
// dialog sheets too, which get no picture).
std::vector<SheetFigures> manifestWorksheets(const QString& workbook)
{
    QFile manifest(QStringLiteral(TABULO_CORPUS_DIR "/MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly))
        return {};
    QTextStream in(&manifest);
    in.readLine(); // header
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(u'\t');
        if (fields.size() < 6 || fields[0] != workbook)
            continue;
        std::vector<SheetFigures> sheets;
        for (const QString& sheet : fields[5].split(u';')) {
            const QStringList parts = sheet.split(u'|');
            const QStringList size = parts.value(2).split(u'x');
            const QStringList margins = parts.value(3).split(u',');
            if (size.size() != 2 || margins.size() != 4)
                return {};
            if (!tabulo::test::isCorpusWorksheet(workbook, parts.value(0)))
                continue;
            sheets.push_back({parts.value(0), size[0].toDouble(), size[1].toDouble(), margins[0].toDouble(),
                              margins[1].toDouble(), margins[2].toDouble(), margins[3].toDouble(), parts.value(1)});
        }
        return sheets;
    }
    return {};
}

// Points as the server gives them, rounded as the capture rounds them.
int points(double hundredthsMm)
{
    return int(std::nearbyint(hundredthsMm * (72.0 / 2540.0)));
}

int scaled(int scale, int length)
{
    return int(std::nearbyint(static_cast<long double>(scale) / 100.0L * length));
}

bool bandIsWhite(const QImage& image, const QRect& band)
{
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return false;
    return true;
}

bool hasInk(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                return true;
    return false;
}

using tabulo::test::officeChildrenOf;
using tabulo::test::processGone;

// Anything darker than the lightest grey of antialiased text: small text at 30 per cent
// has no pixel as dark as the ink of hasInk.
bool hasMark(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 200)
                return true;
    return false;
}

// Near-white: what JPEG leaves of a white margin away from the picture's edge.
bool bandIsNearlyWhite(const QImage& image, const QRect& band)
{
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (qRed(image.pixel(x, y)) < 240 || qGreen(image.pixel(x, y)) < 240 || qBlue(image.pixel(x, y)) < 240)
                return false;
    return true;
}

// Rows of a used range such as "A3:G12".
int rowsOf(const QString& range)
{
    static const QRegularExpression cells(QStringLiteral("^[A-Z]+([0-9]+):[A-Z]+([0-9]+)$"));
    const QRegularExpressionMatch m = cells.match(range);
    return m.hasMatch() ? m.captured(2).toInt() - m.captured(1).toInt() + 1 : 0;
}

// Pixels of strong colour whose hue lies in [from, to].
int colouredPixels(const QImage& image, const QRect& area, int from, int to)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (c.hsvSaturation() > 100 && c.value() > 60 && c.hsvHue() >= from && c.hsvHue() <= to)
                ++count;
        }
    return count;
}

// Sheets whose drawings stand among their cells and show in a colour of their own: a
// picture dropped from the copy, or drawn off its place, leaves too few of those pixels.
struct ColouredSheet {
    const char* workbook;
    int sheet; // from 1
    const char* what;
    int hueFrom, hueTo;
    double share; // of the range's pixels, at least
};
const ColouredSheet kColouredSheets[] = {
    // The stamp is a picture with transparency: drawn, as the office draws it, with its
    // partly transparent pixels light and averaged down, it keeps 61 blue pixels at 30 % (the
    // office's own rendering 57) and 36 once JPEG has blurred them, a pixel short of 0.2 %;
    // dropped, it leaves none.
    {"issue.2908.xlsx", 1, "the blue stamp picture", 190, 235, 0.001},
    {"Book1.xlsx", 1, "the two charts' blue series", 190, 235, 0.01},
    {"Book1.xlsx", 1, "the two charts' orange and yellow series", 15, 60, 0.02},
};

// A picture's figures in points, as the capture rounds them: margins, and the range at
// the run's scale.
struct Framed {
    int left, right, top, bottom, width, height;
    int rows;      // of the used range
    bool hasCells; // a used range of more than an empty A1
};

// The picture has the framed size, white margins (but for JPEG's noise next to the range),
// and ink in its range where the sheet has cells; a range of more than a thousand rows,
// copied in bands and joined, has ink in every tenth of its height.
void checkFramedPicture(const QImage& image, const Framed& f, bool lossless)
{
    ASSERT_EQ(image.width(), f.width + f.left + f.right);
    ASSERT_EQ(image.height(), f.height + f.top + f.bottom);
    if (f.hasCells) {
        EXPECT_TRUE(hasInk(image, QRect(f.left, f.top, f.width, f.height))) << "blank picture";
    }
    if (f.rows > 1000) {
        for (int tenth = 0; tenth < 10; ++tenth)
            EXPECT_TRUE(hasInk(image, QRect(f.left, f.top + f.height * tenth / 10, f.width, f.height / 10)))
                << "no ink in tenth " << tenth << " of the range: a band was lost";
    }
    if (lossless) {
        EXPECT_TRUE(bandIsWhite(image, QRect(0, 0, image.width(), f.top)));
        EXPECT_TRUE(bandIsWhite(image, QRect(0, f.top + f.height, image.width(), f.bottom)));
        EXPECT_TRUE(bandIsWhite(image, QRect(0, 0, f.left, image.height())));
        EXPECT_TRUE(bandIsWhite(image, QRect(f.left + f.width, 0, f.right, image.height())));
    } else {
        // JPEG rings within its blocks next to the picture's edge (16 pixels with halved
        // colour): the margin beyond them is white but for the coding noise.
        const int ring = 16;
        EXPECT_TRUE(bandIsNearlyWhite(image, QRect(0, 0, image.width(), f.top - ring)));
        EXPECT_TRUE(bandIsNearlyWhite(image, QRect(0, f.top + f.height + ring, image.width(), f.bottom - ring)));
        EXPECT_TRUE(bandIsNearlyWhite(image, QRect(0, 0, f.left - ring, image.height())));
        EXPECT_TRUE(bandIsNearlyWhite(image, QRect(f.left + f.width + ring, 0, f.right - ring, image.height())));
    }
}

// Checks every picture of the corpus workbooks against the manifest: one file per
// worksheet, named right, decoding, framed as above, and coloured where drawings stand among
// the cells. Returns the names of the files.
QStringList checkCorpusPictures(const QString& folder, const QStringList& workbooks, const char* format, int scale)
{
    const bool lossless = QString::fromLatin1(format) != QLatin1String("jpg");
    QStringList expected;
    for (const QString& workbook : workbooks) {
        const std::vector<SheetFigures> sheets = manifestWorksheets(workbook);
        EXPECT_FALSE(sheets.empty()) << workbook.toStdString();
        const QString stem = workbook.left(workbook.lastIndexOf(u'.'));
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const QString name = stem + QString::number(i + 1) + u'.' + QString::fromLatin1(format);
            expected.append(name);
            SCOPED_TRACE(name.toStdString());
            const QImage image(folder + u'/' + name);
            if (image.isNull()) {
                ADD_FAILURE() << "does not decode";
                continue;
            }
            const SheetFigures& s = sheets[i];
            SCOPED_TRACE(s.name.toStdString());
            const Framed f{points(s.left),
                           points(s.right),
                           points(s.top),
                           points(s.bottom),
                           scaled(scale, points(s.width)),
                           scaled(scale, points(s.height)),
                           rowsOf(s.range),
                           s.range != QLatin1String("A1:A1")};
            checkFramedPicture(image, f, lossless);
            for (const ColouredSheet& c : kColouredSheets) {
                if (workbook != QLatin1String(c.workbook) || int(i) + 1 != c.sheet)
                    continue;
                EXPECT_GE(colouredPixels(image, QRect(f.left, f.top, f.width, f.height), c.hueFrom, c.hueTo),
                          c.share * f.width * f.height)
                    << c.what;
            }
        }
    }
    return expected;
}

struct Finished {
    int exitCode = -1;
    QString out, err;
};

Finished runTabulo(const QStringList& arguments)
{
    QProcess tabulo;
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE), arguments);
    Finished f;
    if (!tabulo.waitForFinished(600000)) {
        ADD_FAILURE() << "tabulo did not finish";
        tabulo.kill();
        tabulo.waitForFinished();
        return f;
    }
    EXPECT_EQ(tabulo.exitStatus(), QProcess::NormalExit);
    f.exitCode = tabulo.exitCode();
    f.out = QString::fromLocal8Bit(tabulo.readAllStandardOutput());
    f.err = QString::fromLocal8Bit(tabulo.readAllStandardError());
    return f;
}

// Runs tabulo over corpus workbooks, expecting every worksheet written, and checks each
// picture and that no other file was written.
void convertAndCheck(const QStringList& workbooks, const char* format, int scale)
{
    SCOPED_TRACE(testing::Message() << format << " at " << scale);
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const QString folder = output.path() + "/pictures";
    QStringList arguments{"--to", format, "--scale", QString::number(scale), "--output", folder};
    for (const QString& workbook : workbooks)
        arguments.append(QStringLiteral(TABULO_CORPUS_DIR "/") + workbook);

    const Finished run = runTabulo(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "Successed!\n");

    QStringList expected = checkCorpusPictures(folder, workbooks, format, scale);
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
}

// Every format at the smallest, the default and the largest scale, over workbooks chosen for
// what they exercise: a different margin on every sheet and a sheet without side margins
// (45538); a sheet of 280 rows, half of them hidden, with merged cells and a logo on every
// sheet (the maldives price list); a used range that starts at C1 with a picture and
// lopsided margins (issue.2908); a right-to-left sheet; two charts and a note among the cells
// (Book1); chart sheets that take no picture and no number beside merged cells (44010); and
// a sheet too tall for a JPEG at 400 per cent (tall.xlsx, a fixture). One run per format and
// scale: each starts its offices.
class EveryFormatAndScale : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(EveryFormatAndScale, GivesFramedPicturesOfTheRightSize)
{
    QStringList workbooks{QStringLiteral("45538_classic_Header.xls"),
                          QStringLiteral("com.aida-tour.www_SPO_files_maldives%20august%20october.xls"),
                          QStringLiteral("issue.2908.xlsx"),
                          QStringLiteral("RightToLeft.xlsx"),
                          QStringLiteral("Book1.xlsx"),
                          QStringLiteral("44010-TwoCharts.xls")};
    const auto [format, scale] = GetParam();
    // A sheet of 2439 rows (copied in three bands), hidden sheets and columns: at 400 per
    // cent its hidden Map sheet alone is a picture of over a gigabyte, too much for a test.
    if (scale <= 100)
        workbooks.append(QStringLiteral("46535.xlsx"));
    SCOPED_TRACE(testing::Message() << format << " at " << scale);

    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const QString folder = output.path() + "/pictures";
    QStringList arguments{"--to", format, "--scale", QString::number(scale), "--output", folder};
    for (const QString& workbook : workbooks)
        arguments.append(QStringLiteral(TABULO_CORPUS_DIR "/") + workbook);
    // One column of 1200 rows of 15 points, margins of 36 points: 18000 points tall, so past
    // JPEG's 65500 pixels at 400 per cent, and copied in two bands at every scale. (Its few
    // values are checked row by row below, not by tenths.)
    arguments.append(QStringLiteral(TABULO_FIXTURES_DIR "/tall/tall.xlsx"));
    const Framed tall{36, 36, 36, 36, scaled(scale, 57), scaled(scale, 18000), 0, true};
    const bool tallTooTallForJpeg = QString::fromLatin1(format) == QLatin1String("jpg")
        && tall.top + tall.height + tall.bottom > 65500;

    const Finished run = runTabulo(arguments);
    QStringList expected = checkCorpusPictures(folder, workbooks, format, scale);
    const QString tallFile = QStringLiteral("tall1.") + QString::fromLatin1(format);
    if (tallTooTallForJpeg) {
        // Reported as not written, with the encoder's error; the rest is written.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out,
                  QStringLiteral("Finished with errors: 1 of %1 worksheets not written.\n").arg(expected.size() + 1));
        EXPECT_TRUE(run.err.contains(QStringLiteral("tall.xlsx: sheet 1 of 1 not written: JPEG error #41")))
            << run.err.toStdString();
    } else {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, "Successed!\n");
        SCOPED_TRACE("tall.xlsx");
        const QImage image(folder + u'/' + tallFile);
        ASSERT_FALSE(image.isNull()) << "does not decode";
        checkFramedPicture(image, tall, QString::fromLatin1(format) != QLatin1String("jpg"));
        // Only rows 1, 500, 999, 1000, 1001, 1100 and 1200 hold a value: each is drawn at its
        // row, on both sides of the bands' seam and at the end, and rows far from them stay
        // white. A band lost, doubled or stretched over the range moves them by many rows.
        // (The office draws the rows a little short of the range's height, by about half a
        // row at row 1000 and a row at row 1200: a value is looked for in its row's box and
        // the one above.)
        const auto rows = [&](int first, int last) {
            const int y = tall.top + scaled(scale, (first - 1) * 15);
            return QRect(tall.left, y, tall.width, tall.top + scaled(scale, last * 15) - y);
        };
        for (int r : {1, 500, 999, 1000, 1001, 1100, 1200})
            EXPECT_TRUE(hasMark(image, rows(std::max(1, r - 1), r))) << "row " << r << " is blank";
        for (int r : {2, 600, 1050, 1150})
            EXPECT_FALSE(hasMark(image, rows(r, r))) << "row " << r << " has ink";
        expected.append(tallFile);
    }
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
}

INSTANTIATE_TEST_SUITE_P(CommandLineWithOffice, EveryFormatAndScale,
                         testing::Combine(testing::Values("png", "jpg", "bmp"), testing::Values(30, 100, 400)),
                         [](const testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             return std::string(std::get<0>(info.param)) + "At"
                                 + std::to_string(std::get<1>(info.param));
                         });

TEST(CommandLineWithOffice, WholeCorpusInOneRun)
{
    const QStringList workbooks = manifestWorkbooks();
    ASSERT_FALSE(workbooks.isEmpty());
    convertAndCheck(workbooks, "png", 50);
}

// Runs tabulo over one workbook into a new folder and returns that folder.
// Pictures the program wrote before the run drew and wrote worksheets in the background,
// the holders shared their pixels and the BMP writer streamed its rows: a change of the
// pipeline must leave every byte as it was. (A change of the office, its fonts or the
// player changes these on purpose; then they are taken again from a build of the earlier
// program.)
TEST(CommandLineWithOffice, PicturesAreByteForByteThoseOfTheSerialPipeline)
{
    struct Case {
        const char* format;
        std::vector<std::pair<const char*, const char*>> files; // name, SHA-256
    };
    const Case cases[] = {
        {"png",
         {{"44010-TwoCharts1.png", "4767f924e586eb0384947ec02f99d254ef6b6d7a0189bd72f363a15732fd4052"},
          {"45538_classic_Header1.png", "dea153877fed8f036cf4ad3d0cf4b1ee2f799ee19e8d40a6f54d8f5ff64732ad"},
          {"45538_classic_Header4.png", "c6e2f80271971e919f9adfa361255d2bfd307e556e4e318db4feba1cc2961ff3"},
          {"45538_classic_Header7.png", "08d969ac08198d37d775a54845576a29141992626cfb94eede1377e3fde2c226"}}},
        {"jpg",
         {{"44010-TwoCharts1.jpg", "3cdd4f912a748ff3ab566fd4fd64f8210c64278039901ab65cca904f7747c076"},
          {"45538_classic_Header1.jpg", "8f3c8ac46c65181368fea00de5760f4a404e036e9029df331a32b94140ba8c4e"},
          {"45538_classic_Header4.jpg", "6b949fd75bf2a898237d89202e5e7f58ccb6d560477a5c5f533beee30a61c84e"},
          {"45538_classic_Header7.jpg", "7339272d3969abed77291efb4aba786019bd805133b8ac46696369f3698a5d0b"}}},
        {"bmp",
         {{"44010-TwoCharts1.bmp", "43f96274a4b35d34cd879d138f07ffd598cf33c032898d15d725c935da7836a4"},
          {"45538_classic_Header1.bmp", "fd6d72a2deacbf49037505d09bc87c5274695abdbda72fe621cfcb0eca7fbbfb"},
          {"45538_classic_Header4.bmp", "3bdd6c09878113c37f710a1e91646e5369a9d28062b8a23d2b2d8a6be947b206"},
          {"45538_classic_Header7.bmp", "a268cbc8b014e46f7fe7272138e490123429efcfa8ab9faa90d1f6d5984265be"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QTemporaryDir output;
        ASSERT_TRUE(output.isValid());
        QProcess tabulo;
        tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                     {"--to", c.format, "--output", output.path(),
                      QStringLiteral(TABULO_CORPUS_DIR "/44010-TwoCharts.xls"),
                      QStringLiteral(TABULO_CORPUS_DIR "/45538_classic_Header.xls")});
        ASSERT_TRUE(tabulo.waitForFinished(600000)) << "tabulo did not finish";
        ASSERT_EQ(tabulo.exitCode(), 0) << tabulo.readAllStandardError().toStdString();
        for (const auto& [name, hash] : c.files) {
            SCOPED_TRACE(name);
            QFile file(output.path() + u'/' + QString::fromLatin1(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex(), QByteArray(hash));
        }
    }
}

QString convert(const QTemporaryDir& output, const QString& name, const QStringList& options, const QString& workbook)
{
    const QString folder = output.path() + u'/' + name;
    QProcess tabulo;
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                 QStringList{"--to", "png", "--output", folder} + options + QStringList{workbook});
    EXPECT_TRUE(tabulo.waitForFinished(600000)) << "tabulo did not finish";
    EXPECT_EQ(tabulo.exitCode(), 0) << tabulo.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(tabulo.readAllStandardOutput()), "Successed!\n");
    return folder;
}

using tabulo::test::pixelsLike;

// --drawings pictures a chart standing beside and below its figures whole, and a sheet of
// drawings alone as its drawings; names, margins and sheets without drawings are as without.
TEST(CommandLineWithOffice, DrawingsGrowThePictureToHoldThem)
{
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const QString workbook = QStringLiteral(TABULO_FIXTURES_DIR "/drawings/drawings.xlsx");
    const QString cells = convert(output, "cells", {}, workbook);
    const QString drawings = convert(output, "drawings", {"--drawings"}, workbook);
    const QStringList names{"drawings1.png", "drawings2.png", "drawings3.png", "drawings4.png", "drawings5.png"};
    EXPECT_EQ(QDir(cells).entryList(QDir::Files, QDir::Name), names);
    EXPECT_EQ(QDir(drawings).entryList(QDir::Files, QDir::Name), names);

    // The fixture's page margins are about 57 points on every side (the office keeps 0.7875
    // inches at the top and bottom too, its header in them); a point is a pixel at 100 per cent.
    const int left = 56, right = 56, top = 56, bottom = 56;

    // The chart (E8:J23) stands right of and below the figures (A1:C6).
    const QImage figures(cells + "/drawings1.png");
    const QImage chart(drawings + "/drawings1.png");
    ASSERT_FALSE(figures.isNull());
    ASSERT_FALSE(chart.isNull());
    EXPECT_GT(chart.width() - left - right, 2 * (figures.width() - left - right));
    EXPECT_GT(chart.height() - top - bottom, 2 * (figures.height() - top - bottom));
    // The chart's axes and labels are ink beyond the figures' corner, its two series' bars
    // fill much of it; the margins stay white.
    const QRect beyondFigures(left + (figures.width() - left - right), top + (figures.height() - top - bottom),
                              chart.width() - figures.width(), chart.height() - figures.height());
    EXPECT_TRUE(hasInk(chart, beyondFigures));
    EXPECT_GT(pixelsLike(chart, beyondFigures, qRgb(0x00, 0x45, 0x86)), 1000); // the first series
    EXPECT_TRUE(bandIsWhite(chart, QRect(0, 0, chart.width(), top)));
    EXPECT_TRUE(bandIsWhite(chart, QRect(0, 0, left, chart.height())));
    EXPECT_TRUE(bandIsWhite(chart, QRect(chart.width() - right, 0, right, chart.height())));
    EXPECT_TRUE(bandIsWhite(chart, QRect(0, chart.height() - bottom, chart.width(), bottom)));

    // A sheet of one rectangle and no cells: a white picture without, the rectangle with.
    const QImage empty(cells + "/drawings2.png");
    const QImage rectangle(drawings + "/drawings2.png");
    ASSERT_FALSE(empty.isNull());
    ASSERT_FALSE(rectangle.isNull());
    EXPECT_TRUE(bandIsWhite(empty, empty.rect()));
    const QRect inside(left, top, rectangle.width() - left - right, rectangle.height() - top - bottom);
    EXPECT_GT(inside.width(), 100); // C3:F10 at 100 per cent: about 256 x 102 points
    EXPECT_GT(pixelsLike(rectangle, inside, qRgb(0x2E, 0x75, 0xB6)), inside.width() * inside.height() * 9 / 10);

    // A shown note grows nothing.
    EXPECT_EQ(QImage(drawings + "/drawings3.png").size(), QImage(cells + "/drawings3.png").size());
}

// Data, a chart sheet and Summary give two pictures, Summary's numbered 2, in each format.
TEST(CommandLineWithOffice, ChartSheetsGetNoPictureAndNoNumber)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString folder = work.path() + "/pictures";
    QStringList arguments{"--to", "png", "--scale", "100", "--output", folder};
    QStringList expected;
    // Copies with names of their own, so that the four workbooks' pictures do not collide.
    for (const QString format : {"xlsx", "xlsm", "xlsb", "xls"}) {
        const QString copy = work.path() + u'/' + format + "-book." + format;
        ASSERT_TRUE(QFile::copy(QStringLiteral(TABULO_FIXTURES_DIR "/sheet-kinds/data-chart-summary.") + format, copy));
        arguments.append(copy);
        expected << format + "-book1.png" << format + "-book2.png";
    }

    QProcess tabulo;
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE), arguments);
    ASSERT_TRUE(tabulo.waitForFinished(600000)) << "tabulo did not finish";
    const QString err = QString::fromLocal8Bit(tabulo.readAllStandardError());
    EXPECT_EQ(tabulo.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(tabulo.readAllStandardOutput()), "Successed!\n");
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);

    // The .xlsx's Summary is one row of text, Data a table of four rows; a chart sheet
    // would be an empty cell.
    const QImage data(folder + "/xlsx-book1.png"), summary(folder + "/xlsx-book2.png");
    ASSERT_FALSE(data.isNull());
    ASSERT_FALSE(summary.isNull());
    EXPECT_LT(summary.height(), data.height());
    EXPECT_TRUE(hasInk(summary, summary.rect()));
}

TEST(CommandLineWithOffice, InterruptStopsAfterTheCurrentWorksheetAndEndsTheOffice)
{
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const QString folder = output.path() + "/pictures";
    // One office, so that worksheets are reported as they are written and the first one
    // reported is the first converted. (Several offices take the largest workbooks first and
    // report in list order: the first line then comes when dozens of worksheets are done.)
    QStringList arguments{"--to", "png", "--scale", "30", "--jobs", "1", "--output", folder};
    for (const QString& workbook : manifestWorkbooks())
        arguments.append(QStringLiteral(TABULO_CORPUS_DIR "/") + workbook);

    QProcess tabulo;
    tabulo.setReadChannel(QProcess::StandardError);
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE), arguments);
    ASSERT_TRUE(tabulo.waitForStarted());
    QByteArray progress;
    while (!progress.contains(" of ")) {
        ASSERT_TRUE(tabulo.waitForReadyRead(300000)) << "no progress";
        progress += tabulo.readAllStandardError();
    }
    const std::vector<qint64> office = officeChildrenOf(tabulo.processId());
    EXPECT_FALSE(office.empty());
    ::kill(pid_t(tabulo.processId()), SIGINT);

    ASSERT_TRUE(tabulo.waitForFinished(300000));
    ASSERT_EQ(tabulo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tabulo.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(tabulo.readAllStandardOutput()), "Stopped!\n");
    const qsizetype written = QDir(folder).entryList(QDir::Files).size();
    EXPECT_GE(written, 1);
    EXPECT_LT(written, 20);
    // The office went with the run.
    for (qint64 pid : office) {
        for (int wait = 0; wait < 100 && !processGone(pid); ++wait)
            QThread::msleep(100);
        EXPECT_TRUE(processGone(pid)) << "soffice.bin " << pid << " is still running";
    }
}

} // namespace
