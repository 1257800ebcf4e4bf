// The SVG writer and the PDF writer, fed by the metafile player: what they write must look
// like the player's raster picture of the same metafile (rasterised by Qt's SVG renderer and
// by pdftoppm), keep text as text at the metafile's offsets, share styles, embed a picture
// once and leave out what the clip hides.

#include "output/PdfPicture.h"
#include "output/SaveFile.h"
#include "output/SvgPicture.h"
#include "platform/Metafile.h"
#include "tests/metafile/EmfBuilder.h"
#include "tests/metafile/EmfFixtures.h"
#include "tests/metafile/ImageCompare.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace tabulo;

namespace {

using Paint = std::function<void(QPainter&)>;

QByteArray svgOf(const QSize& size, const Paint& paint)
{
    MemorySink sink;
    WriteSvg(size, paint, sink);
    return QByteArray(reinterpret_cast<const char*>(sink.bytes().data()), qsizetype(sink.bytes().size()));
}

QByteArray pdfOf(const QSize& size, const Paint& paint)
{
    MemorySink sink;
    WritePdf(size, QStringLiteral("test"), paint, sink);
    return QByteArray(reinterpret_cast<const char*>(sink.bytes().data()), qsizetype(sink.bytes().size()));
}

QImage rasteriseSvg(const QByteArray& svg, const QSize& size)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    return image;
}

// Runs a poppler tool on the PDF; its standard output, or a null array when it fails.
QByteArray poppler(const char* tool, const QByteArray& pdf, QStringList arguments, const QString& output = {})
{
    QTemporaryDir dir;
    QFile file(dir.filePath("in.pdf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {};
    file.close();
    QProcess process;
    arguments.append(file.fileName());
    if (!output.isEmpty())
        arguments.append(output == "-" ? output : dir.filePath(output));
    process.start(QStandardPaths::findExecutable(QString::fromLatin1(tool)), arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    if (output.isEmpty() || output == "-")
        return process.readAllStandardOutput();
    QFile result(dir.filePath(output + ".png"));
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

QImage rasterisePdf(const QByteArray& pdf, const QSize& size)
{
    const QByteArray png = poppler("pdftoppm", pdf,
                                   {"-png", "-singlefile", "-scale-to-x", QString::number(size.width()), "-scale-to-y",
                                    QString::number(size.height())},
                                   "page");
    return QImage::fromData(png, "PNG");
}

struct TextElement {
    QString text;
    QString x, y, cls;
};

// The <text> elements in document order; a parse error fails the calling test.
std::vector<TextElement> textElements(const QByteArray& svg)
{
    QXmlStreamReader xml(svg);
    std::vector<TextElement> found;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text")) {
            TextElement e;
            e.x = xml.attributes().value("x").toString();
            e.y = xml.attributes().value("y").toString();
            e.cls = xml.attributes().value("class").toString();
            e.text = xml.readElementText();
            found.push_back(e);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return found;
}

void put32(QByteArray& bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char((v >> (8 * i)) & 0xFF));
}

Paint playing(const QByteArray& emf)
{
    return [emf](QPainter& painter) {
        const QRect page(QPoint(0, 0),
                         painter.device()->width() > 0 ? QSize(painter.device()->width(), painter.device()->height())
                                                       : QSize());
        painter.fillRect(page, Qt::white);
        Metafile::fromEmf(emf).play(painter, page);
    };
}

// LibreOffice's metafiles of real worksheets (borders, text, a picture, turned text,
// ligatures): each played into an SVG and a PDF looks like the player's raster picture.
// Qt's SVG renderer places a text element's letters at the face's own advances from the
// first position (it reads no position lists), so where the metafile's advances are not the
// installed face's (substituted faces, the pivot table's narrower digits) its picture drifts
// and only a low floor holds; the positions themselves are checked in the next test.
TEST(VectorPictures, MetafilesLookAsTheyDoInTheRasterPicture)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("pdftoppm").isEmpty()) << "pdftoppm (poppler-utils) is needed";
    struct Case {
        QString stem;
        double svgFloor, pdfFloor; // measured 0.97 0.99, 0.84 0.95, 0.98 0.97, 0.80 0.98, 0.66 0.96, 0.48 0.94
    };
    const Case cases[] = {
        {"borders-and-text", 0.95, 0.97}, {"picture-and-cyrillic", 0.80, 0.93}, {"rotated-text", 0.95, 0.95},
        {"ligatures", 0.75, 0.95},        {"pivot-table", 0.60, 0.94},          {"substituted-faces", 0.40, 0.92},
    };
    for (const Case& c : cases) {
        const QString& stem = c.stem;
        SCOPED_TRACE(stem.toStdString());
        const QByteArray emf = test::emfFixture(stem + ".emf");
        ASSERT_FALSE(emf.isEmpty());
        const QSize size = test::emfReference(stem).size();
        ASSERT_TRUE(size.isValid());
        const QImage raster = test::playAt(emf, size);

        const QByteArray svg = svgOf(size, playing(emf));
        const QImage fromSvg = rasteriseSvg(svg, size);
        ASSERT_FALSE(fromSvg.isNull()) << "Qt's SVG renderer refused the document";
        const QImage fromPdf = rasterisePdf(pdfOf(size, playing(emf)), size);
        ASSERT_EQ(fromPdf.size(), size);
        const double svgSsim = test::ssim(raster, fromSvg), pdfSsim = test::ssim(raster, fromPdf);
        std::printf("%-22s svg %.4f pdf %.4f\n", qPrintable(stem), svgSsim, pdfSsim);
        // TABULO_VECTOR_DUMP=folder keeps the three pictures and the SVG for a look.
        if (const QString dump = qEnvironmentVariable("TABULO_VECTOR_DUMP"); !dump.isEmpty()) {
            raster.save(dump + "/" + stem + ".raster.png");
            fromSvg.save(dump + "/" + stem + ".svg.png");
            fromPdf.save(dump + "/" + stem + ".pdf.png");
            QFile file(dump + "/" + stem + ".svg");
            if (file.open(QIODevice::WriteOnly))
                file.write(svg);
        }
        EXPECT_GE(svgSsim, c.svgFloor);
        EXPECT_GE(pdfSsim, c.pdfFloor);
        EXPECT_FALSE(textElements(svg).empty()) << "no text kept as text";
    }
}

// A text record with an advance array becomes one <text> element holding its characters
// at the array's offsets; the next record (another cell) is another element. No outlines.
TEST(VectorPictures, TextRunIsOneElementAtTheMetafilesOffsets)
{
    test::EmfBuilder b(QSize(200, 100));
    b.font(1, -20, "Liberation Sans");
    // advances near the face's own, as the office gives them
    b.text(QPoint(10, 20), "Tabulo", {12, 11, 11, 11, 5, 11});
    b.text(QPoint(10, 60), "Zwei", {12, 14, 11, 4});
    const QByteArray emf = b.bytes();
    const QSize size(200, 100);

    const QByteArray svg = svgOf(size, playing(emf));
    const std::vector<TextElement> texts = textElements(svg);
    ASSERT_EQ(texts.size(), 2u) << svg.toStdString();
    EXPECT_EQ(texts[0].text, "Tabulo");
    EXPECT_EQ(texts[0].x, "10 22 33 44 55 60");
    EXPECT_EQ(texts[1].text, "Zwei");
    EXPECT_EQ(texts[1].x, "10 22 36 47");
    EXPECT_NE(texts[0].y, texts[1].y);
    EXPECT_TRUE(svg.contains("font-family:'Liberation Sans'")) << svg.toStdString();
    EXPECT_TRUE(svg.contains("font-size:20px")) << svg.toStdString();
    EXPECT_FALSE(svg.contains("<path")) << "glyphs written as outlines";

    const QByteArray pdf = pdfOf(size, playing(emf));
    const QString text = QString::fromUtf8(poppler("pdftotext", pdf, {"-enc", "UTF-8"}, "-"));
    EXPECT_TRUE(text.contains("Tabulo")) << text.toStdString();
    EXPECT_TRUE(text.contains("Zwei")) << text.toStdString();
    EXPECT_LT(text.indexOf("Tabulo"), text.indexOf("Zwei"));
    const QString info = QString::fromUtf8(poppler("pdfinfo", pdf, {}));
    EXPECT_TRUE(info.contains("Page size:       200 x 100 pts")) << info.toStdString();
}

// Thousands of cells in two fills and one border pen give three style rules, and each
// element stays short: a big worksheet gives a document a browser opens.
TEST(VectorPictures, RepeatedFillsAndPensShareOneStyleEach)
{
    const int rows = 3000;
    const QSize size(300, rows * 15);
    const QByteArray svg = svgOf(size, [&](QPainter& painter) {
        for (int row = 0; row < rows; ++row) {
            painter.fillRect(QRectF(10, row * 15 + 0.5, 280.25, 15), row % 2 ? QColor(242, 242, 242) : Qt::white);
            painter.setPen(QPen(QColor(153, 153, 153), 1));
            painter.drawLine(QPointF(10, row * 15 + 15.5), QPointF(290.25, row * 15 + 15.5));
        }
    });
    EXPECT_EQ(svg.count("{fill:"), 3) << svg.left(600).toStdString();
    EXPECT_EQ(svg.count("<rect "), rows);
    EXPECT_EQ(svg.count("<path "), rows);
    EXPECT_LT(double(svg.size()) / (2 * rows), 70.0) << "bytes per element";
}

// One picture drawn twice from two copies is embedded once; a rectangular clip keeps only
// the pixels it shows, and a picture the clip hides whole is left out.
TEST(VectorPictures, PictureEmbeddedOnceAndCutToItsClip)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x * 6, y * 8, 120));
    const QImage copy = picture.copy();
    const QByteArray svg = svgOf(QSize(200, 100), [&](QPainter& painter) {
        painter.drawImage(QPointF(0, 0), picture);
        painter.drawImage(QPointF(100, 0), copy);
        painter.setClipRect(QRect(0, 50, 20, 20));
        painter.drawImage(QPointF(0, 50), picture);   // 20 x 20 of it shows
        painter.drawImage(QPointF(100, 50), picture); // hidden whole
    });
    EXPECT_EQ(svg.count("<image "), 2) << "one for the whole picture, one for the part the clip shows";
    EXPECT_EQ(svg.count("<use "), 3);
    EXPECT_TRUE(svg.contains("width=\"20\" height=\"20\"")) << svg.left(400).toStdString();
    EXPECT_EQ(svg.count("<clipPath "), 1);
}

// A metafile drawing one bitmap twice (as the office does for a picture that crosses two
// bands of a long range) embeds it once in the PDF as in the SVG.
TEST(VectorPictures, BitmapDrawnTwiceIsEmbeddedOnce)
{
    QByteArray dib;
    const int side = 16;
    for (int v : {40, side, side}) // BITMAPINFOHEADER: size, width, height (bottom-up)
        put32(dib, uint32_t(v));
    put32(dib, 1 | (24 << 16)); // planes, bits per pixel
    for (int i = 0; i < 6; ++i)
        put32(dib, 0);
    QByteArray bits;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            bits.append(char(x * 16)).append(char(y * 16)).append(char(200));
    test::EmfBuilder b(QSize(100, 50));
    for (int at : {10, 60}) {
        QByteArray body;
        for (int v : {0, 0, 0, 0, at, 10, 0, 0, side, side, 80, int(dib.size()), 80 + int(dib.size()), int(bits.size()),
                      0, 0x00CC0020, 30, 30})
            put32(body, uint32_t(v));
        b.raw(test::kStretchDibits, body + dib + bits);
    }
    const QByteArray emf = b.bytes();
    const QSize size(100, 50);

    const QByteArray svg = svgOf(size, playing(emf));
    EXPECT_EQ(svg.count("<image "), 1);
    EXPECT_EQ(svg.count("<use "), 2);
    const QString images = QString::fromUtf8(poppler("pdfimages", pdfOf(size, playing(emf)), {"-list"}));
    // a header of two lines, then one line per image drawn, naming the object it draws
    const QStringList lines = images.split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(lines.size(), 2) << images.toStdString();
    const auto object = [](const QString& line) { return line.simplified().section(' ', 10, 11); };
    EXPECT_EQ(object(lines[0]).toStdString(), object(lines[1]).toStdString()) << images.toStdString();
}

// Shapes and letters the clip hides whole are left out, a filled rectangle is cut to a
// rectangular clip, and one clip used many times is defined once.
TEST(VectorPictures, ClipsCutAndLeaveOut)
{
    const QByteArray svg = svgOf(QSize(200, 100), [](QPainter& painter) {
        painter.setFont(QFont("Liberation Sans", 12));
        painter.setClipRect(QRect(10, 10, 50, 30));
        painter.fillRect(QRect(0, 0, 40, 20), Qt::red);     // cut to 10,10 30x10
        painter.fillRect(QRect(100, 50, 20, 20), Qt::blue); // hidden
        painter.drawText(QPointF(20, 30), "in");
        painter.drawText(QPointF(120, 80), "out");
        painter.setClipRect(QRect(10, 10, 50, 30));
        painter.fillRect(QRect(20, 20, 5, 5), Qt::green);
        painter.setPen(QPen(QColor(0, 0, 0xcc), 2));
        painter.drawLine(QPointF(0, 25), QPointF(190, 25)); // crosses the clip: cut to it
    });
    // The crossing line comes as the filled outline of what shows of it, inside the clip.
    const QString document = QString::fromUtf8(svg);
    const QRegularExpressionMatch rule = QRegularExpression(R"(\.(s\d+)\{fill:#0000cc\})").match(document);
    ASSERT_TRUE(rule.hasMatch()) << svg.toStdString();
    const QRegularExpressionMatch cut
        = QRegularExpression("class=\"" + rule.captured(1) + "\" d=\"([^\"]+)\"").match(document);
    ASSERT_TRUE(cut.hasMatch()) << svg.toStdString();
    std::vector<double> coordinates;
    for (auto it = QRegularExpression("[0-9.]+").globalMatch(cut.captured(1)); it.hasNext();)
        coordinates.push_back(it.next().captured().toDouble());
    ASSERT_FALSE(coordinates.empty());
    EXPECT_GE(*std::min_element(coordinates.begin(), coordinates.end()), 10) << cut.captured(1).toStdString();
    EXPECT_LE(*std::max_element(coordinates.begin(), coordinates.end()), 60) << cut.captured(1).toStdString();
    EXPECT_TRUE(svg.contains("x=\"10\" y=\"10\" width=\"30\" height=\"10\"")) << svg.toStdString();
    EXPECT_FALSE(svg.contains("#0000ff"));
    const std::vector<TextElement> texts = textElements(svg);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "in");
    EXPECT_EQ(svg.count("<clipPath "), 1);
}

// Text and face names that XML or CSS cannot carry as they are stay well formed: markup
// characters escaped, control characters and lone surrogates left out, a face name kept
// from ending its CSS string or rule.
TEST(VectorPictures, AnyTextGivesWellFormedXml)
{
    const QString odd = QStringLiteral("a<b>&\"'c") + QChar(0x01) + QChar(0xD800) + QStringLiteral("d");
    const QByteArray svg = svgOf(QSize(200, 50), [&](QPainter& painter) {
        painter.setFont(QFont("Liberation Sans", 12));
        painter.drawText(QPointF(5, 30), odd);
        painter.setFont(QFont(QStringLiteral("Odd';}</style><x>Face"), 12));
        painter.drawText(QPointF(5, 45), QStringLiteral("e"));
    });
    QString all;
    for (const TextElement& e : textElements(svg))
        all += e.text;
    EXPECT_EQ(all, QStringLiteral("a<b>&\"'cde"));
    EXPECT_TRUE(svg.contains("font-family:'Odd/stylexFace'")) << svg.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
