#include "output/BitmapHolder.h"
#include "output/OutputErrors.h"

#include "OutputTestSupport.h"

#include <QFileInfo>
#include <QImageReader>

using namespace tabulo;
using namespace tabulo::test;

namespace {

class BitmapHolderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

QImage fiveBitChannels(const QImage& image)
{
    QImage result = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = result.pixel(x, y);
            result.setPixel(x, y, qRgb(qRed(p) >> 3, qGreen(p) >> 3, qBlue(p) >> 3));
        }
    return result;
}

} // namespace

TEST_F(BitmapHolderTest, NeverAssignedOrEmptyPictureIsRefusedAndMakesNoFile)
{
    // An empty file once stood for such a picture, and the run counted it written.
    BitmapHolder holder;
    EXPECT_THROW(holder.SaveToFile(file("empty.bmp")), EmptyPictureError);
    EXPECT_FALSE(QFileInfo::exists(file("empty.bmp")));
    for (const Bitmap& empty : {Bitmap(0, 10), Bitmap(10, 0), Bitmap()}) {
        holder.Assign(empty);
        EXPECT_THROW(holder.SaveToFile(file("zero.bmp")), EmptyPictureError);
        EXPECT_FALSE(QFileInfo::exists(file("zero.bmp")));
    }
}

TEST_F(BitmapHolderTest, TrueColourFileHasTheHeaderFieldsAndBottomRowFirst)
{
    QImage image = patternImage(340, 236);
    image.setPixel(0, 235, qRgb(1, 2, 3)); // first pixel of the bottom row
    BitmapHolder holder;
    holder.Assign(Bitmap(image));
    holder.SaveToFile(file("a.bmp"));

    const QByteArray b = readAll(file("a.bmp"));
    ASSERT_EQ(b.size(), 321014);
    EXPECT_EQ(b.left(2), "BM");
    EXPECT_EQ(le32(b, 2), 321014u);
    EXPECT_EQ(le32(b, 6), 0u);
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), 340u);
    EXPECT_EQ(le32(b, 22), 236u);
    EXPECT_EQ(le16(b, 26), 1);
    EXPECT_EQ(le16(b, 28), 32);
    EXPECT_EQ(le32(b, 30), 0u);
    EXPECT_EQ(le32(b, 34), 320960u);
    EXPECT_EQ(le32(b, 38), 0u);
    EXPECT_EQ(le32(b, 42), 0u);
    EXPECT_EQ(le32(b, 46), 0u);
    EXPECT_EQ(le32(b, 50), 0u);
    EXPECT_EQ(b.mid(54, 4), bytes({3, 2, 1, 0}));
    // Top-left pixel is red: last row of the file, blue green red zero.
    EXPECT_EQ(b.mid(54 + 235 * 1360, 4), bytes({0, 0, 255, 0}));

    QImage decoded(file("a.bmp"));
    EXPECT_EQ(differingPixels(decoded, image), 0);
}

// Sizes, padding and colours for every depth the writer takes; the file is decoded by
// Qt's own reader and must give the colours the bitmap stands for.
TEST_F(BitmapHolderTest, EveryDepthGivesTheSizesAndColoursOfTheLayout)
{
    struct Case {
        int width, height, depth;
        std::uint32_t rowSize, colours;
    };
    const Case cases[] = {
        {340, 236, 24, 1020, 0}, {341, 236, 24, 1024, 0}, {1, 5, 24, 4, 0}, {7, 3, 16, 16, 0}, {340, 20, 8, 340, 256},
        {13, 9, 8, 16, 256},     {13, 9, 4, 8, 16},       {37, 5, 1, 8, 2}, {1, 1, 32, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.depth);
        const Bitmap bitmap = Bitmap(patternImage(c.width, c.height)).convertedTo(c.depth);
        BitmapHolder holder;
        holder.Assign(bitmap);
        holder.SaveToFile(file("d.bmp"));

        const QByteArray b = readAll(file("d.bmp"));
        const std::uint32_t offset = 54 + 4 * c.colours;
        const std::uint32_t imageSize = c.rowSize * std::uint32_t(c.height);
        ASSERT_EQ(std::uint32_t(b.size()), offset + imageSize);
        EXPECT_EQ(le32(b, 2), offset + imageSize);
        EXPECT_EQ(le32(b, 10), offset);
        EXPECT_EQ(le16(b, 28), c.depth);
        EXPECT_EQ(le32(b, 34), imageSize);
        EXPECT_EQ(le32(b, 46), c.colours);
        // The colour table is blue, green, red, zero.
        const QVector<QRgb> table = bitmap.colorTable();
        for (std::uint32_t i = 0; i < c.colours; ++i) {
            EXPECT_EQ(b.mid(54 + 4 * int(i), 4),
                      bytes({qBlue(table[int(i)]), qGreen(table[int(i)]), qRed(table[int(i)]), 0}));
        }
        // Padding bytes after the pixels of each row are zero.
        const std::uint32_t used = (std::uint32_t(c.width) * std::uint32_t(c.depth) + 7) / 8;
        for (int row = 0; row < c.height; ++row)
            for (std::uint32_t i = used; i < c.rowSize; ++i)
                ASSERT_EQ(b[int(offset + std::uint32_t(row) * c.rowSize + i)], 0) << "row " << row;

        // Readers widen 5-bit channels in their own ways; compare what the file holds.
        QImage decoded(file("d.bmp"));
        QImage expected = coloursOf(bitmap);
        if (c.depth == 16) {
            decoded = fiveBitChannels(decoded);
            expected = fiveBitChannels(expected);
        }
        EXPECT_EQ(differingPixels(decoded, expected), 0);
    }
}

TEST_F(BitmapHolderTest, HolderKeepsItsPictureAndSavesIdenticalFiles)
{
    Bitmap bitmap(patternImage(50, 40));
    const QImage original = bitmap.image().copy();
    BitmapHolder holder;
    holder.Assign(bitmap);
    // The caller paints on its bitmap after the assignment; the holder must not see it.
    bitmap.image().fill(Qt::black);
    holder.SaveToFile(file("1.bmp"));
    holder.SaveToFile(file("2.bmp"));
    EXPECT_EQ(readAll(file("1.bmp")), readAll(file("2.bmp")));
    EXPECT_EQ(differingPixels(QImage(file("1.bmp")), original), 0);

    // A new assignment replaces what an earlier save prepared.
    holder.Assign(Bitmap(patternImage(20, 10)));
    holder.SaveToFile(file("3.bmp"));
    EXPECT_EQ(QImage(file("3.bmp")).size(), QSize(20, 10));
}

TEST_F(BitmapHolderTest, ReplacesAnExistingFile)
{
    QFile old(file("r.bmp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(400000, 'x'));
    old.close();
    BitmapHolder holder;
    holder.Assign(Bitmap(patternImage(10, 10)));
    holder.SaveToFile(file("r.bmp"));
    EXPECT_EQ(QFileInfo(file("r.bmp")).size(), 54 + 400);
}

TEST_F(BitmapHolderTest, FileThatCannotBeCreatedIsReportedWithItsAbsoluteName)
{
    BitmapHolder holder;
    holder.Assign(Bitmap(patternImage(4, 4)));
    const QString missing = file("no-such-folder/x.bmp");
    expectCannotCreate(holder, missing, missing);
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A relative name is reported against the current folder.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    expectCannotCreate(holder, QStringLiteral("nothing/y.bmp"), dir_.path() + QStringLiteral("/nothing/y.bmp"));
    QDir::setCurrent(saved);
}

TEST_F(BitmapHolderTest, WriteFailureOnAFullDeviceIsAnErrorAndTheDeviceStays)
{
    if (!isCharacterDevice("/dev/full"))
        GTEST_SKIP() << "/dev/full is missing";
    BitmapHolder holder;
    holder.Assign(Bitmap(patternImage(30, 30)));
    EXPECT_THROW(holder.SaveToFile("/dev/full"), WriteError);
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
}

TEST_F(BitmapHolderTest, SaveThatRunsOutOfSpaceLeavesNoFile)
{
    SmallTmpfs disk;
    if (!disk.available())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs the right to mount)";
    BitmapHolder holder;
    holder.Assign(Bitmap(patternImage(200, 200))); // 160 KB of pixels on a 64 KB disk
    try {
        holder.SaveToFile(disk.path("big.bmp"));
        FAIL() << "no error";
    } catch (const WriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_TRUE(disk.entries().isEmpty()) << disk.entries().join(",").toStdString();

    // The same holder still saves a picture that fits.
    holder.Assign(Bitmap(patternImage(20, 20)));
    holder.SaveToFile(disk.path("small.bmp"));
    EXPECT_EQ(QFileInfo(disk.path("small.bmp")).size(), 54 + 1600);
}
