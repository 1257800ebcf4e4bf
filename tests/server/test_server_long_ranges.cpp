#include "ServerTestSupport.h"

#include "formats/EmfRecordTypes.h"
#include "platform/Clipboard.h"
#include "platform/Metafile.h"
#include "platform/emf/EmfPlayer.h"
#include "platform/emf/EmfReader.h"
#include "server/CalcSession.h"
#include "server/EmfBands.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

using namespace tabulo;
using namespace tabulo::test;

namespace {

void put(QByteArray& out, std::initializer_list<int32_t> values)
{
    for (int32_t v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
}

void record(QByteArray& out, uint32_t type, std::initializer_list<int32_t> params)
{
    put(out, {static_cast<int32_t>(type), static_cast<int32_t>(8 + 4 * params.size())});
    put(out, params);
}

// A metafile of width x height (1/100 mm) laid out like the office's: 96 px per inch,
// anisotropic mapping of 1/100 mm, and one black rectangle filling [top, bottom) across.
QByteArray bandMetafile(int width, int height, int top, int bottom)
{
    QByteArray out;
    const int32_t pxW = width * 96 / 2540, pxH = height * 96 / 2540;
    put(out, {emf::EMR_HEADER, 108, 0, 0, pxW, pxH, 0, 0, width - 1, height - 1});
    put(out, {0x464D4520, 0x10000, 0, 0}); // signature, version, bytes and records patched below
    put(out, {2, 0, 0, 0, 1920, 1080, 508, 286, 0, 0, 0, 508000, 285750});
    record(out, emf::EMR_SETMAPMODE, {8});
    record(out, emf::EMR_SETVIEWPORTEXTEX, {96, 96});
    record(out, emf::EMR_SETWINDOWEXTEX, {2540, 2540});
    record(out, emf::EMR_SETVIEWPORTORGEX, {0, 0});
    record(out, emf::EMR_SETWINDOWORGEX, {0, 0});
    record(out, emf::EMR_CREATEBRUSHINDIRECT, {1, 0, 0, 0}); // solid black
    record(out, emf::EMR_SELECTOBJECT, {1});
    record(out, emf::EMR_SAVEDC, {}); // left open, as a piece may leave it
    record(out, emf::EMR_RECTANGLE, {0, top, width, bottom});
    record(out, emf::EMR_EOF, {0, 16, 20});
    const int32_t bytes = static_cast<int32_t>(out.size());
    std::memcpy(out.data() + 48, &bytes, 4);
    const int32_t records = 11;
    std::memcpy(out.data() + 52, &records, 4);
    return out;
}

struct Walk {
    bool wellFormed = false;
    uint32_t records = 0;
    int depth = 0; // SAVEDC minus RESTOREDC levels at the end
    std::vector<int32_t> windowOriginsY;
};

// Checks the file's framing the way a strict reader would: header type 1 and signature,
// each record inside the file, EOF exactly at the end, counts as the header claims.
Walk walk(const QByteArray& bytes)
{
    Walk w;
    ByteReader all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (bytes.size() < 108 || all.u32(0) != emf::EMR_HEADER || std::memcmp(bytes.constData() + 40, " EMF", 4) != 0)
        return w;
    std::size_t pos = 0;
    bool sawEof = false;
    while (pos < all.size()) {
        if (!all.fits(pos, 8))
            return w;
        const uint32_t type = all.u32(pos), size = all.u32(pos + 4);
        if (size < 8 || size % 4 || !all.fits(pos, size) || sawEof)
            return w;
        if (type == emf::EMR_SAVEDC)
            ++w.depth;
        if (type == emf::EMR_RESTOREDC)
            w.depth += all.i32(pos + 8);
        if (type == emf::EMR_SETWINDOWORGEX)
            w.windowOriginsY.push_back(all.i32(pos + 12));
        sawEof = type == emf::EMR_EOF;
        ++w.records;
        pos += size;
    }
    w.wellFormed = sawEof && pos == all.size() && all.u32(48) == all.size() && all.u32(52) == w.records;
    return w;
}

QImage render(const QByteArray& bytes, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    Metafile::fromEmf(bytes).play(painter, QRect(0, 0, width, height));
    return image;
}

bool rowPainted(const QImage& image, int y)
{
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    return std::any_of(line, line + image.width(), [](QRgb p) { return (p & 0xffffff) != 0xffffff; });
}

} // namespace

// Two pieces stacked: one header framing the whole, each piece shifted by its offset and
// closed with every save it left open, one EOF; drawn, each piece lands where it belongs.
TEST(EmfBands, JoinsPiecesIntoOneWellFormedMetafile)
{
    const QByteArray upper = bandMetafile(2540, 2540, 0, 1270);    // black top half
    const QByteArray lower = bandMetafile(2540, 2540, 1270, 2540); // black bottom half
    const QByteArray joined = composeEmfBands({{upper, 0, 0}, {lower, 0, 2540}}, 2540, 5080);

    const Walk w = walk(joined);
    ASSERT_TRUE(w.wellFormed);
    EXPECT_EQ(w.depth, 0);
    const emf::EmfHeader h = emf::EmfReader(joined).header();
    EXPECT_EQ(h.frameRight, 2539);
    EXPECT_EQ(h.frameBottom, 5079);
    EXPECT_NEAR(h.boundsBottom, 2 * 96, 1);
    // The second piece's own origin is moved by its offset.
    EXPECT_EQ(std::count(w.windowOriginsY.begin(), w.windowOriginsY.end(), -2540), 2);

    // 1 inch by 2: black, white, white, black in quarters.
    const QImage image = render(joined, 40, 80);
    EXPECT_TRUE(rowPainted(image, 5));
    EXPECT_FALSE(rowPainted(image, 30));
    EXPECT_FALSE(rowPainted(image, 45));
    EXPECT_TRUE(rowPainted(image, 75));
}

TEST(EmfBands, OnePieceAtTheOriginIsKeptAsItIsAndDamageIsAnError)
{
    const QByteArray one = bandMetafile(2540, 2540, 0, 1270);
    EXPECT_EQ(composeEmfBands({{one, 0, 0}}, 2540, 2540), one);

    QByteArray truncated = one.left(one.size() - 12);
    EXPECT_THROW(composeEmfBands({{one, 0, 0}, {truncated, 0, 2540}}, 2540, 5080), MetafileError);
    EXPECT_THROW(composeEmfBands({{one, 0, 0}, {QByteArray("not a metafile"), 0, 2540}}, 2540, 5080), MetafileError);
    EXPECT_THROW(composeEmfBands({}, 2540, 2540), MetafileError);
}

namespace {

struct Text {
    int32_t y = 0; // baseline, in the joined picture's own units (window origins undone)
    QString text;
};

std::vector<Text> texts(const QByteArray& bytes)
{
    std::vector<Text> found;
    emf::EmfReader reader(bytes);
    emf::EmfRecord r;
    int32_t originY = 0;
    std::vector<int32_t> saved;
    while (reader.next(r)) {
        if (r.type == emf::EMR_SETWINDOWORGEX)
            originY = r.data.i32(12);
        else if (r.type == emf::EMR_SAVEDC)
            saved.push_back(originY);
        else if (r.type == emf::EMR_RESTOREDC) {
            for (int32_t k = r.data.i32(8); k < 0 && !saved.empty(); ++k) {
                originY = saved.back();
                saved.pop_back();
            }
        } else if (r.type == emf::EMR_EXTTEXTOUTW && r.data.u32(44) > 0) {
            const uint32_t chars = r.data.u32(44), offset = r.data.u32(48);
            const ByteReader s = r.data.sub(offset, 2 * chars);
            found.push_back(
                {r.data.i32(40) - originY, QString::fromUtf16(reinterpret_cast<const char16_t*>(s.data()), chars)});
        }
    }
    return found;
}

std::vector<int32_t> textBaselines(const QByteArray& bytes)
{
    std::vector<int32_t> ys;
    for (const Text& t : texts(bytes))
        ys.push_back(t.y);
    return ys;
}

// Text needs a GUI application; one for the whole executable, made when first needed.
void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_server_long_ranges";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

QByteArray copyUsedRange(CalcSession& session, const QString& path, const QString& sheetName, RangeSize& size)
{
    const int book = session.openWorkbook(path);
    int sheet = -1;
    for (int s = 0; s < session.sheetCount(book); ++s)
        if (session.sheetName(book, s) == sheetName)
            sheet = s;
    if (sheet < 0)
        return {};
    session.activateSheet(book, sheet);
    const CellRange range = session.usedRange(book, sheet);
    size = session.rangeSize(book, range);
    session.select(book, range);
    Clipboard clipboard;
    session.copySelection(book, clipboard);
    const QByteArray bytes = clipboard.data(ClipboardEnhancedMetafile);
    session.closeWorkbook(book);
    return bytes;
}

} // namespace

// A merged cell across the place where the pieces meet: the pieces meet above it, so that
// its text (at the foot of the merged area) is drawn whole, and the rows around it keep
// their places.
TEST(CalcServerLongRange, AMergedCellAcrossTheSeamIsDrawnWhole)
{
    ensureGuiApplication();
    CalcSession session{ServerOptions{}};
    session.start();
    RangeSize size;
    const QString fixture = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/long_merged.xlsx");
    const QByteArray bytes = copyUsedRange(session, fixture, QStringLiteral("Long"), size);
    session.quit();
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_TRUE(walk(bytes).wellFormed);

    int32_t above = -1, below = -1, last = -1;
    int merged = 0;
    for (const Text& t : texts(bytes)) {
        above = t.text == QStringLiteral("R997") ? t.y : above;
        below = t.text == QStringLiteral("R1004") ? t.y : below;
        last = t.text == QStringLiteral("R1200") ? t.y : last;
        merged += t.text == QStringLiteral("MERGED");
    }
    ASSERT_GT(above, 0);
    ASSERT_GT(below, above);
    EXPECT_GT(last, below);
    EXPECT_EQ(merged, 1);
    // Seven rows apart, as any other rows seven apart (R1 to R8 after the first row).
    const int32_t pitch = (below - above) / 7;
    EXPECT_NEAR(below - above, 7 * pitch, 1);

    // Drawn: the merged cell's text shows between the two rows, not clipped away.
    const int height = 20000;
    const QImage image = render(bytes, 200, height);
    const int from = static_cast<int>((above + pitch / 2) * static_cast<int64_t>(height) / size.height);
    const int to = static_cast<int>((below - pitch) * static_cast<int64_t>(height) / size.height);
    int painted = 0;
    for (int y = from; y < to; ++y)
        painted += rowPainted(image, y);
    EXPECT_GT(painted, 3) << "rows " << from << " to " << to;
}

// A sheet of 2439 rows: the office alone pictures only about its first thousand rows. The
// copy must picture all of them, with no gap where the pieces meet, in a well-formed file.
TEST(CalcServerLongRange, PicturesEveryRowOfALongSheet)
{
    CalcSession session{ServerOptions{}};
    session.start();
    const int book = session.openWorkbook(corpusDir() + QStringLiteral("/46535.xlsx"));
    int sheet = -1;
    for (int s = 0; s < session.sheetCount(book); ++s)
        if (session.sheetName(book, s) == QStringLiteral("CodeLists"))
            sheet = s;
    ASSERT_GE(sheet, 0);
    session.activateSheet(book, sheet);
    const CellRange range = session.usedRange(book, sheet);
    ASSERT_EQ(range.lastRow - range.firstRow + 1, 2439);
    const RangeSize size = session.rangeSize(book, range);
    session.select(book, range);
    Clipboard clipboard;
    session.copySelection(book, clipboard);
    ASSERT_FALSE(clipboard.formats().empty());
    EXPECT_EQ(clipboard.formats().front(), ClipboardEnhancedMetafile);
    const QByteArray bytes = clipboard.data(ClipboardEnhancedMetafile);

    const Walk w = walk(bytes);
    ASSERT_TRUE(w.wellFormed);
    EXPECT_EQ(w.depth, 0);
    const emf::EmfHeader h = emf::EmfReader(bytes).header();
    EXPECT_EQ(h.frameRight - h.frameLeft, size.width - 1);
    EXPECT_EQ(h.frameBottom - h.frameTop, size.height - 1);

    // Every row has text: one baseline a row, the rows after the first at one steady pitch,
    // across the seams too, down to the last row.
    std::vector<int32_t> ys = textBaselines(bytes);
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    ASSERT_EQ(ys.size(), 2439u);
    EXPECT_GT(ys.back(), size.height * 99 / 100);
    EXPECT_LT(ys.back(), size.height);
    const int32_t pitch = ys[2] - ys[1];
    for (std::size_t i = 2; i < ys.size(); ++i)
        ASSERT_NEAR(ys[i] - ys[i - 1], pitch, 1) << "after baseline " << ys[i - 1] << " (row " << i << ")";

    session.closeWorkbook(book);
    session.quit();
}
