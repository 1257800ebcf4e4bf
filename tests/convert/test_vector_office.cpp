// Vector pictures end to end: the tabulo program writes SVG and PDF files of the corpus's
// worksheets, which must look like its PNG files of the same worksheets (rasterised by
// Qt's SVG renderer and by pdftoppm at the PNG's size, compared by SSIM), keep their text
// as text, and come out valid for sheets that are empty, pictures alone, right to left or CJK.

#include "ImageCompare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString corpus = QStringLiteral(TABULO_CORPUS_DIR);
const QString fixtures = QStringLiteral(TABULO_FIXTURES_DIR "/vector");

// Charts, pictures and an image-only sheet, merged cells, rich text, right-to-left sheets
// and text, CJK, text outside the BMP and empty sheets. TABULO_VECTOR_CORPUS=all takes
// every workbook of the corpus instead (a run of some minutes).
QStringList chosenBooks()
{
    if (qEnvironmentVariable("TABULO_VECTOR_CORPUS") == QLatin1String("all")) {
        QStringList all;
        for (const QString& name : QDir(corpus).entryList(QDir::Files, QDir::Name))
            if (!name.endsWith(QLatin1String(".tsv")) && !name.endsWith(QLatin1String(".md")))
                all.append(corpus + "/" + name);
        return all;
    }
    return {corpus + "/Book1.xlsx",
            corpus + "/Formate.xls",
            corpus + "/merge_cells.xlsx",
            corpus + "/rich_text_stress.xlsx",
            corpus + "/RightToLeft.xlsx",
            corpus + "/right-to-left.xlsx",
            corpus + "/phonetic_text.xlsx",
            corpus + "/SimpleWithImages.xls",
            corpus + "/issue.2908.xlsx",
            corpus + "/54084 - Greek - beyond BMP.xlsx",
            corpus + "/cell_style_simple.xlsx"};
}

// What the rasterisers allow. The files are the metafile's drawing, but the player hints
// each letter and starts it on a whole pixel as the office does, while Qt's SVG renderer and
// pdftoppm draw letters at their fractional places (and Qt's renderer reads neither position
// lists nor clip paths; pdftoppm widens thin strokes): sheets of dense 8-point text measure
// about 0.80 (SVG) and 0.89 (PDF) against the PNG, most sheets above 0.95. A frame, a scale
// or a picture out of place, or text lost, falls far below these floors.
constexpr double kSvgFloor = 0.90;
constexpr double kPdfFloor = 0.95;

struct Outcome {
    int exitCode = -1;
    QString err;
};

Outcome convert(const QString& format, const QString& folder, const QStringList& books, const QStringList& options = {},
                const QString& scale = QStringLiteral("100"))
{
    QProcess tabulo;
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                 QStringList{"--to", format, "--scale", scale, "--jobs", "1", "--output", folder} + options + books);
    EXPECT_TRUE(tabulo.waitForFinished(600000)) << "tabulo did not finish";
    Outcome run;
    run.exitCode = tabulo.exitCode();
    run.err = QString::fromLocal8Bit(tabulo.readAllStandardError());
    return run;
}

QImage rasteriseSvg(const QString& file, const QSize& size)
{
    QSvgRenderer renderer(file);
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    return image;
}

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

QImage rasterisePdf(const QString& file, const QSize& size, const QString& scratch)
{
    QProcess pdftoppm;
    const QString prefix = scratch + "/" + QFileInfo(file).completeBaseName();
    pdftoppm.start(tool("pdftoppm"),
                   {"-png", "-singlefile", "-scale-to-x", QString::number(size.width()), "-scale-to-y",
                    QString::number(size.height()), file, prefix});
    if (!pdftoppm.waitForFinished(300000) || pdftoppm.exitCode() != 0)
        return {};
    return QImage(prefix + ".png");
}

// The PDF's page size in points, from pdfinfo; invalid when it has not exactly one page.
QSize pdfPage(const QString& file)
{
    QProcess pdfinfo;
    pdfinfo.start(tool("pdfinfo"), {file});
    if (!pdfinfo.waitForFinished(60000) || pdfinfo.exitCode() != 0)
        return {};
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    const QRegularExpressionMatch pages = QRegularExpression(R"(Pages:\s+(\d+))").match(info);
    const QRegularExpressionMatch size = QRegularExpression(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)").match(info);
    if (!pages.hasMatch() || pages.captured(1) != "1" || !size.hasMatch())
        return {};
    return QSize(qRound(size.captured(1).toDouble()), qRound(size.captured(2).toDouble()));
}

QString pdfText(const QString& file)
{
    QProcess pdftotext;
    pdftotext.start(tool("pdftotext"), {"-layout", "-enc", "UTF-8", file, "-"});
    if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0)
        return {};
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// The SVG's text content in document order, one string per <text> element; an XML error
// gives the error's text as the only string, prefixed "XML error: ".
QStringList svgTexts(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {QStringLiteral("XML error: cannot open")};
    QXmlStreamReader xml(&in);
    QStringList texts;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text"))
            texts.append(xml.readElementText());
    }
    if (xml.hasError())
        return {QStringLiteral("XML error: ") + xml.errorString()};
    return texts;
}

class VectorOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        ASSERT_FALSE(tool("pdftoppm").isEmpty()) << "pdftoppm (poppler-utils) is needed";
        ASSERT_FALSE(tool("pdftotext").isEmpty()) << "pdftotext (poppler-utils) is needed";
    }
    QTemporaryDir temp;
};

TEST_F(VectorOffice, SvgAndPdfLookLikeThePngOfEveryWorksheet)
{
    const QStringList books = chosenBooks();
    const QString png = temp.filePath("png"), svg = temp.filePath("svg"), pdf = temp.filePath("pdf");
    const Outcome pngRun = convert("png", png, books);
    const Outcome svgRun = convert("svg", svg, books);
    const Outcome pdfRun = convert("pdf", pdf, books);
    // Whatever the PNG run could not write, the vector runs cannot either; the rest is compared.
    EXPECT_EQ(svgRun.exitCode, pngRun.exitCode) << svgRun.err.toStdString();
    EXPECT_EQ(pdfRun.exitCode, pngRun.exitCode) << pdfRun.err.toStdString();

    const QStringList pictures = QDir(png).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_GE(pictures.size(), books.size());
    double lowestSvg = 1, lowestPdf = 1;
    for (const QString& name : pictures) {
        SCOPED_TRACE(name.toStdString());
        const QString stem = QFileInfo(name).completeBaseName();
        const QImage reference(png + "/" + name);
        ASSERT_FALSE(reference.isNull());
        ASSERT_TRUE(QFileInfo::exists(svg + "/" + stem + ".svg"));
        ASSERT_TRUE(QFileInfo::exists(pdf + "/" + stem + ".pdf"));

        const QImage fromSvg = rasteriseSvg(svg + "/" + stem + ".svg", reference.size());
        ASSERT_FALSE(fromSvg.isNull()) << "Qt's SVG renderer refused the file";
        const QImage fromPdf = rasterisePdf(pdf + "/" + stem + ".pdf", reference.size(), temp.path());
        ASSERT_EQ(fromPdf.size(), reference.size()) << "pdftoppm gave no picture of the PNG's size";

        const double svgSsim = tabulo::test::ssim(reference, fromSvg);
        const double pdfSsim = tabulo::test::ssim(reference, fromPdf);
        std::printf("%-48s %6dx%-6d svg %.4f  pdf %.4f\n", qPrintable(stem), reference.width(), reference.height(),
                    svgSsim, pdfSsim);
        EXPECT_GE(svgSsim, kSvgFloor);
        EXPECT_GE(pdfSsim, kPdfFloor);
        lowestSvg = std::min(lowestSvg, svgSsim);
        lowestPdf = std::min(lowestPdf, pdfSsim);
    }
    std::printf("lowest: svg %.4f  pdf %.4f over %d worksheets\n", lowestSvg, lowestPdf, int(pictures.size()));
}

// At another scale the vector pictures grow with the PNG: the same page, the same picture.
TEST_F(VectorOffice, ScaleGivesThePngsGeometry)
{
    const QStringList books = {corpus + "/Book1.xlsx", corpus + "/merge_cells.xlsx"};
    const QString out = temp.filePath("out");
    for (const char* format : {"png", "svg", "pdf"})
        ASSERT_EQ(convert(format, out, books, {}, "250").exitCode, 0) << format;
    for (const QString& stem : {QStringLiteral("Book11"), QStringLiteral("Book12"), QStringLiteral("merge_cells1")}) {
        SCOPED_TRACE(stem.toStdString());
        const QImage reference(out + "/" + stem + ".png");
        ASSERT_FALSE(reference.isNull());
        const QImage fromSvg = rasteriseSvg(out + "/" + stem + ".svg", reference.size());
        const QImage fromPdf = rasterisePdf(out + "/" + stem + ".pdf", reference.size(), temp.path());
        EXPECT_EQ(QSvgRenderer(out + "/" + stem + ".svg").viewBox().size(), reference.size());
        EXPECT_EQ(pdfPage(out + "/" + stem + ".pdf"), reference.size());
        EXPECT_GE(tabulo::test::ssim(reference, fromSvg), kSvgFloor);
        EXPECT_GE(tabulo::test::ssim(reference, fromPdf), kPdfFloor);
    }
}

// Every cell string of the fixture, in reading order, in the PDF's extracted text and in
// the SVG's text elements, with its font family written on the SVG's text.
TEST_F(VectorOffice, TextStaysTextInReadingOrder)
{
    const QStringList cells = {"Quarterly report", "Region", "Office", "Alpha tango",     "North",  "Oslo",
                               "Bravo kilo",       "South",  "Lisboa", "Charlie uniform", "East",   "Kraków",
                               "Delta whiskey",    "West",   "Zürich", "Echo yankee",     "Centre", "東京"};
    const QString book = fixtures + "/text-order.xlsx";
    ASSERT_EQ(convert("pdf", temp.filePath("out"), {book}).exitCode, 0);
    ASSERT_EQ(convert("svg", temp.filePath("out"), {book}).exitCode, 0);

    const QString text = pdfText(temp.filePath("out/text-order1.pdf"));
    qsizetype from = 0;
    for (const QString& cell : cells) {
        const qsizetype at = text.indexOf(cell, from);
        EXPECT_GE(at, 0) << "PDF text lacks, or has out of order, " << cell.toStdString() << " in:\n"
                         << text.toStdString();
        if (at >= 0)
            from = at + cell.size();
    }

    const QStringList texts = svgTexts(temp.filePath("out/text-order1.svg"));
    EXPECT_EQ(texts, cells);
    QFile svg(temp.filePath("out/text-order1.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray document = svg.readAll();
    EXPECT_TRUE(document.contains("font-family:'Liberation Sans'")) << "the header's face is not named";
    // Text as text, never as outlines: the sheet has no lines, so no drawn path at all.
    EXPECT_EQ(document.count("<path class="), 0) << "glyph outlines in the SVG";
}

// A ledger of 10,000 rows gives an SVG a browser opens: one text element per cell (not per
// letter), fills and rules in shared styles, a few hundred bytes a row; and a PDF whose text
// holds the last rows.
TEST_F(VectorOffice, LongSheetStaysSmall)
{
    const QString book = fixtures + "/long-sheet.xlsx";
    const QString out = temp.filePath("out");
    ASSERT_EQ(convert("svg", out, {book}).exitCode, 0);
    ASSERT_EQ(convert("pdf", out, {book}).exitCode, 0);

    const QString svg = out + "/long-sheet1.svg";
    const qint64 bytes = QFileInfo(svg).size();
    std::printf("10,000 rows: SVG %lld bytes, PDF %lld bytes\n", bytes, QFileInfo(out + "/long-sheet1.pdf").size());
    // About 540 bytes a row as written; an element per letter would pass 2,000.
    EXPECT_LT(bytes, 10000 * 800) << "more than 800 bytes a row";
    const QStringList texts = svgTexts(svg);
    ASSERT_FALSE(texts.isEmpty());
    ASSERT_FALSE(texts.first().startsWith("XML error")) << texts.first().toStdString();
    EXPECT_EQ(texts.size(), 4 * 10000) << "one text element per cell";
    EXPECT_TRUE(texts.contains(QStringLiteral("Entry 9999")));
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_LT(file.readAll().count("{"), 20) << "styles are not shared";
    EXPECT_TRUE(QSvgRenderer(svg).isValid());

    // (the last row's "Entry 10000" is cut by its column, and pdftotext leaves out what the
    // clip hides)
    const QString text = pdfText(out + "/long-sheet1.pdf");
    EXPECT_TRUE(text.contains(QStringLiteral("Entry 9999"))) << "the PDF's text lacks the last rows";
}

// Sheets without cells, with only pictures, right to left or in CJK: valid files of the
// PNG's size whose text, where there is any, is there as text.
TEST_F(VectorOffice, OddSheetsGiveValidFiles)
{
    struct Case {
        QString book;
        QString stem;    // of the worksheet's files
        QString svgText; // a string the SVG's text must hold, empty: the SVG has no text
        QString pdfText; // a string the PDF's extracted text must hold, empty for none
        bool hasImage;
    };
    // pdftotext reads right-to-left letters back as their presentation forms, so those
    // sheets' PDF text is not compared.
    const Case cases[] = {
        {corpus + "/SimpleWithImages.xls", "SimpleWithImages1", "", "", true},  // pictures, no cells
        {corpus + "/SimpleWithImages.xls", "SimpleWithImages2", "", "", false}, // empty
        {corpus + "/right-to-left.xlsx", "right-to-left2", QString::fromUtf8("עִבְרִית"), "and", false},
        {corpus + "/RightToLeft.xlsx", "RightToLeft1", "A1", "A1", false},
        {corpus + "/phonetic_text.xlsx", "phonetic_text1", QString::fromUtf8("漢字"), QString::fromUtf8("漢字"), false},
    };
    QStringList books;
    for (const Case& c : cases)
        if (!books.contains(c.book))
            books.append(c.book);
    const QString png = temp.filePath("png"), out = temp.filePath("out");
    ASSERT_EQ(convert("png", png, books).exitCode, 0);
    ASSERT_EQ(convert("svg", out, books, {"--report", temp.filePath("svg.json")}).exitCode, 0);
    ASSERT_EQ(convert("pdf", out, books, {"--report", temp.filePath("pdf.json")}).exitCode, 0);

    // The report gives each vector picture the size of its PNG, in pixels.
    for (const QString& format : {QStringLiteral("svg"), QStringLiteral("pdf")}) {
        QFile file(temp.filePath(format + ".json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_EQ(report.value("format").toString(), format);
        for (const QJsonValue& book : report.value("workbooks").toArray())
            for (const QJsonValue& sheet : book.toObject().value("worksheets").toArray()) {
                const QJsonObject s = sheet.toObject();
                const QString picture = s.value("file").toString();
                SCOPED_TRACE(picture.toStdString());
                const QImage reference(png + "/" + QFileInfo(picture).completeBaseName() + ".png");
                EXPECT_EQ(QSize(s.value("width").toInt(), s.value("height").toInt()), reference.size());
                EXPECT_EQ(s.value("bytes").toInteger(), QFileInfo(picture).size());
            }
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem.toStdString());
        const QImage reference(png + "/" + c.stem + ".png");
        ASSERT_FALSE(reference.isNull());

        const QString svgFile = out + "/" + c.stem + ".svg";
        const QStringList texts = svgTexts(svgFile);
        ASSERT_TRUE(texts.isEmpty() || !texts.first().startsWith("XML error")) << texts.first().toStdString();
        QSvgRenderer renderer(svgFile);
        ASSERT_TRUE(renderer.isValid());
        EXPECT_EQ(renderer.viewBox(), QRect(QPoint(0, 0), reference.size()));
        QFile svg(svgFile);
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
        const QByteArray document = svg.readAll();
        // Pictures are embedded in the definitions and drawn by reference.
        EXPECT_EQ(document.contains("<image "), c.hasImage);
        EXPECT_LE(document.count("<image "), document.count("<use "));
        if (c.svgText.isEmpty()) {
            EXPECT_TRUE(texts.isEmpty()) << texts.join('|').toStdString();
        } else {
            EXPECT_TRUE(texts.join(' ').contains(c.svgText)) << texts.join('|').toStdString();
        }

        const QString pdfFile = out + "/" + c.stem + ".pdf";
        EXPECT_EQ(pdfPage(pdfFile), reference.size());

        if (!c.pdfText.isEmpty()) {
            EXPECT_TRUE(pdfText(pdfFile).contains(c.pdfText)) << pdfText(pdfFile).toStdString();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(0); // the corpus's longest sheets pass Qt's 128 MiB default
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
