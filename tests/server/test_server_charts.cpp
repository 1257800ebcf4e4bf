#include "ServerTestSupport.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "platform/Metafile.h"
#include "server/EmfCrop.h"
#include "server/ServerRegistration.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace tabulo;
using namespace tabulo::test;

namespace {

// Pixels whose channels differ widely: the fills of chart series, not black text on white.
int colourfulPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int high = std::max({c.red(), c.green(), c.blue()});
            const int low = std::min({c.red(), c.green(), c.blue()});
            if (high - low > 80)
                ++count;
        }
    }
    return count;
}

// A small hand-made metafile in 1/100 mm (MM_ANISOTROPIC, 2540 units to 96 pixels), 10 x 10 cm:
// red fills the top-left quarter, blue the bottom-right one.
QByteArray twoSquaresMetafile()
{
    QByteArray records;
    auto record = [&](quint32 type, std::initializer_list<qint32> values) {
        auto put = [&](qint32 v) {
            char b[4];
            qToLittleEndian<qint32>(v, b);
            records.append(b, 4);
        };
        put(qint32(type));
        put(qint32(8 + 4 * values.size()));
        for (qint32 v : values)
            put(v);
    };
    record(17, {8});                  // SETMAPMODE anisotropic
    record(9, {2540, 2540});          // SETWINDOWEXTEX
    record(11, {96, 96});             // SETVIEWPORTEXTEX
    record(10, {0, 0});               // SETWINDOWORGEX
    record(37, {qint32(0x80000008)}); // SELECTOBJECT null pen
    record(39, {1, 0, 0x0000FF, 0});  // CREATEBRUSHINDIRECT red
    record(37, {1});
    record(43, {0, 0, 5000, 5000});  // RECTANGLE
    record(39, {2, 0, 0xFF0000, 0}); // CREATEBRUSHINDIRECT blue
    record(37, {2});
    record(43, {5000, 5000, 10000, 10000});
    record(14, {0, 16, 20}); // EOF

    QByteArray header(108, '\0');
    auto set = [&](int at, qint32 v) { qToLittleEndian<qint32>(v, header.data() + at); };
    set(0, 1);
    set(4, 108);
    set(16, 377); // bounds, pixels
    set(20, 377);
    set(32, 9999); // frame, 1/100 mm
    set(36, 9999);
    set(40, 0x464D4520); // " EMF"
    set(44, 0x10000);
    set(48, 108 + records.size());
    set(52, 13);
    set(56, 3);
    set(72, 378); // reference device, pixels
    set(76, 378);
    set(80, 100); // and millimetres
    set(84, 100);
    set(100, 100000);
    set(104, 100000);
    return header + records;
}

} // namespace

// The part cut out keeps what lies inside it, moved to its origin, and nothing of what lies
// outside; its nominal size is the part's.
TEST(EmfCrop, KeepsOnlyThePartAtItsOrigin)
{
    const QByteArray whole = twoSquaresMetafile();
    const QImage full = tabulo::test::renderAtNominalSize(whole);
    ASSERT_EQ(full.pixelColor(90, 90), QColor(Qt::red)); // the fixture itself draws
    ASSERT_EQ(full.pixelColor(280, 280), QColor(Qt::blue));

    const QByteArray part = cropEnhancedMetafile(whole, 4000, 4000, 4000, 2000);
    ASSERT_FALSE(part.isEmpty());
    const Metafile picture = Metafile::fromEmf(part);
    EXPECT_EQ(picture.width(), std::lround(4000 * 96 / 2540.0));
    EXPECT_EQ(picture.height(), std::lround(2000 * 96 / 2540.0));

    // The picture drawn into a larger image: the clip, not the image's edge, keeps the
    // outside out.
    QImage image(picture.width() * 3, picture.height() * 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    picture.play(painter, QRect(0, 0, picture.width(), picture.height()));
    painter.end();
    const int w = picture.width(), h = picture.height();
    EXPECT_EQ(image.pixelColor(w / 8, h / 4), QColor(Qt::red));          // 40..50 mm of red
    EXPECT_EQ(image.pixelColor(w * 3 / 4, h * 3 / 4), QColor(Qt::blue)); // 50..80 mm of blue
    EXPECT_EQ(image.pixelColor(w / 8, h * 3 / 4), QColor(Qt::white));
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((x > w + 1 || y > h + 1) && image.pixelColor(x, y) != QColor(Qt::white))
                ++outside;
    EXPECT_EQ(outside, 0);

    // The header still describes the records that follow.
    EXPECT_EQ(qFromLittleEndian<qint32>(part.constData() + 48), part.size());
}

TEST(EmfCrop, RefusesWhatItCannotCut)
{
    const QByteArray whole = twoSquaresMetafile();
    EXPECT_TRUE(cropEnhancedMetafile(QByteArray(), 0, 0, 10, 10).isEmpty());
    EXPECT_TRUE(cropEnhancedMetafile(whole.left(150), 0, 0, 10, 10).isEmpty()); // a record cut short
    EXPECT_TRUE(cropEnhancedMetafile(whole, 0, 0, 0, 10).isEmpty());
    QByteArray notEmf = whole;
    notEmf[0] = 2;
    EXPECT_TRUE(cropEnhancedMetafile(notEmf, 0, 0, 10, 10).isEmpty());
}

class ServerCharts : public SharedOfficeTest {
protected:
    // The picture the server places for a worksheet's used range, and the range's size.
    static QByteArray copyUsedRange(const QString& file, int sheet, QSizeF* points)
    {
        Clipboard clipboard;
        CurrentClipboardScope scope(clipboard);
        app->getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {corpusDir() + "/" + file});
        app->getObject(QStringLiteral("Worksheets"), {std::int32_t(sheet)}).call(QStringLiteral("Activate"));
        const AutomationObject used
            = app->getObject(QStringLiteral("ActiveSheet")).getObject(QStringLiteral("UsedRange"));
        *points = QSizeF(variantToDouble(used.get(QStringLiteral("Width"))),
                         variantToDouble(used.get(QStringLiteral("Height"))));
        used.call(QStringLiteral("Select"));
        app->getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
        const QByteArray emf = clipboard.data(ClipboardEnhancedMetafile);
        app->getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
        return emf;
    }
};

// Charts that reach past the used range's edge are drawn as far as they lie inside it, and
// the picture keeps the range's size.
TEST_F(ServerCharts, ChartsCrossingTheRangeEdgeAreDrawn)
{
    struct Case {
        const char* file;
        int sheet;
        int minimumColourful; // pixels; text alone gives a few hundred at most
    };
    const Case cases[] = {
        {"Book1.xlsx", 1, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " sheet " + std::to_string(c.sheet));
        QSizeF points;
        const QByteArray emf = copyUsedRange(QString::fromLatin1(c.file), c.sheet, &points);
        const EmfHeader header = readEmfHeader(emf);
        ASSERT_TRUE(header.wellFormed);
        const double hundredthsMmPerPoint = 2540.0 / 72.0;
        EXPECT_NEAR(header.frameRight - header.frameLeft + 1, points.width() * hundredthsMmPerPoint, 1.0);
        EXPECT_NEAR(header.frameBottom - header.frameTop + 1, points.height() * hundredthsMmPerPoint, 1.0);
        EXPECT_GE(colourfulPixels(tabulo::test::renderAtNominalSize(emf)), c.minimumColourful);
    }
}

int main(int argc, char** argv)
{
    // Playing text needs the font database.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
