/*
 * Tests Bitmap, a picture held in a Qt image at a fixed bit depth that can hand out its rows in
 * DIB layout, together with the pixel pool that recycles pixel memory and the bound on picture
 * memory. The tests cover white new pictures, row sizes padded to four bytes, blue-green-red byte
 * order, palette packing, copies that share until written, reuse of pooled memory, and refusal of
 * sizes that cannot or may not be made.
 */
#include "platform/Bitmap.h"
#include "platform/PixelPool.h"

#include <gtest/gtest.h>

#include <vector>

using tabulo::Bitmap;

namespace {

// The buffer starts filled with 0xAA, so any byte dibRow leaves unwritten stands out against the
// zero padding the tests expect.
std::vector<std::uint8_t> rowOf(const Bitmap& bitmap, int y)
{
    std::vector<std::uint8_t> row(std::size_t(bitmap.dibRowSize()), 0xAA);
    bitmap.dibRow(y, row.data());
    return row;
}

} // namespace

TEST(Bitmap, NewBitmapIsWhiteAtEveryDepth)
{
    for (int width : {5, 6001}) {
        for (int depth : {32, 24, 16, 8, 4, 1}) {
            SCOPED_TRACE(std::to_string(width) + " pixels at " + std::to_string(depth) + " bits");
            Bitmap bitmap(width, 3, depth);
            EXPECT_EQ(bitmap.bitsPerPixel(), depth);
            ASSERT_FALSE(bitmap.isNull());
            // rows laid out as Qt lays out an image of its own
            EXPECT_EQ(bitmap.image().bytesPerLine(), QImage(width, 3, bitmap.image().format()).bytesPerLine());
            EXPECT_EQ(bitmap.pixel(width - 1, 2), qRgb(255, 255, 255));
        }
    }
}

TEST(Bitmap, RowSizeIsPaddedToFourBytes)
{
    struct Case {
        int width;
        int depth;
        std::int64_t rowSize;
    };
    // Rows are padded up to a multiple of four bytes: 341 pixels at 3 bytes is 1023, padded to
    // 1024; 9 pixels at 4 bits is 36 bits, or 5 bytes, padded to 8; 3 pixels at 16 bits is 6
    // bytes, padded to 8.
    for (const Case& c : {Case{340, 32, 1360}, Case{340, 24, 1020}, Case{341, 24, 1024}, Case{3, 16, 8}, Case{5, 8, 8},
                          Case{9, 4, 8}, Case{33, 1, 8}}) {
        // Width and depth are packed into one number for the trace; 341 at 24 bits shows as 34124.
        SCOPED_TRACE(c.width * 100 + c.depth);
        EXPECT_EQ(Bitmap(c.width, 1, c.depth).dibRowSize(), c.rowSize);
    }
}

TEST(Bitmap, DibRowsHoldBlueGreenRedAndZeroPadding)
{
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(1, 2, 3));
    Bitmap bitmap32(image);
    // Each 32-bit pixel is blue, green, red and a zero byte, so red comes out as 0, 0, 255, 0.
    EXPECT_EQ(rowOf(bitmap32, 0), (std::vector<std::uint8_t>{0, 0, 255, 0, 3, 2, 1, 0}));

    Bitmap bitmap24 = bitmap32.convertedTo(24);
    // Two 24-bit pixels take 6 bytes, and two zero bytes pad the row to 8.
    EXPECT_EQ(rowOf(bitmap24, 0), (std::vector<std::uint8_t>{0, 0, 255, 3, 2, 1, 0, 0}));

    Bitmap bitmap16 = bitmap32.convertedTo(16);
    // Pure red is 0 11111 00000 00000 = 0x7C00, little-endian.
    auto row16 = rowOf(bitmap16, 0);
    EXPECT_EQ(row16[0], 0x00);
    EXPECT_EQ(row16[1], 0x7C);
}

TEST(Bitmap, PaletteDepthsPackIndicesFromTheHighBit)
{
    QImage image(3, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(1, 0, qRgb(255, 255, 255));
    image.setPixel(2, 0, qRgb(0, 0, 0));
    Bitmap four = Bitmap(image).convertedTo(4);
    EXPECT_EQ(four.colorTable().size(), 16);
    auto row4 = rowOf(four, 0);
    EXPECT_EQ(row4[0], 0x0F); // black (0), white (15)
    EXPECT_EQ(row4[1], 0x00); // black, then padding nibble
    EXPECT_EQ(row4[2], 0x00);

    Bitmap one = Bitmap(image).convertedTo(1);
    ASSERT_EQ(one.colorTable().size(), 2);
    // The test does not fix the order of the 1-bit table, so it looks up white's index. If white
    // is 0, the pixels give bits 1 0 1 from the high bit, or 0xA0; otherwise they give 0 1 0, or
    // 0x40.
    const int white = one.colorTable()[0] == qRgb(255, 255, 255) ? 0 : 1;
    auto row1 = rowOf(one, 0);
    const std::uint8_t expected = std::uint8_t((white ? 0x40 : 0xA0));
    EXPECT_EQ(row1[0], expected);
    EXPECT_EQ(row1[1], 0);
}

TEST(Bitmap, CopiesShareUntilOneChanges)
{
    Bitmap original(4, 4, 32);
    Bitmap copy = original;
    // The copy and the original share one pixel buffer.
    EXPECT_EQ(copy.image().constBits(), std::as_const(original).image().constBits());
    // Writing through the original's image gives the original its own pixels, so the copy stays
    // white.
    original.image().setPixel(0, 0, qRgb(0, 0, 0));
    EXPECT_EQ(copy.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(original.pixel(0, 0), qRgb(0, 0, 0));
}

// A dropped picture's memory serves the next picture, white again, and never while a copy
// of the old picture still holds it; large pictures and more than the pool keeps go back to
// the system.
TEST(Bitmap, PixelMemoryIsReusedWhiteAndOnlyOnceNothingHoldsIt)
{
    // The bitmap is blackened before it is dropped, so memory handed out again proves it was
    // whitened.
    const auto blackened = [](Bitmap bitmap) {
        bitmap.image().fill(Qt::black);
        return bitmap;
    };
    Bitmap first = blackened(Bitmap(301, 207, 32));
    const uchar* memory = std::as_const(first).image().constBits();
    Bitmap copy = first;
    first = Bitmap();
    // A copy still holds the old memory, so a new picture of the same size must get other memory.
    const Bitmap whileHeld(301, 207, 32);
    EXPECT_NE(whileHeld.image().constBits(), memory);
    EXPECT_EQ(copy.pixel(300, 206), qRgb(0, 0, 0));
    copy = Bitmap();
    const Bitmap next(301, 207, 32);
    // With no holder left, the next picture of that size gets the same memory back, and every
    // sampled pixel must be white.
    EXPECT_EQ(next.image().constBits(), memory);
    for (int y : {0, 103, 206})
        for (int x : {0, 150, 300})
            EXPECT_EQ(next.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;

    const std::int64_t keptBefore = tabulo::PixelPoolKeptBytes();
    {
        // 4100 x 4100 x 4 bytes is past the largest size the pool keeps, so it is freed and the
        // kept total does not change.
        Bitmap large(4100, 4100, 32);
    } // past kPixelPoolLargest
    EXPECT_EQ(tabulo::PixelPoolKeptBytes(), keptBefore);
    {
        std::vector<Bitmap> many;
        for (int i = 0; i < 5; ++i)
            many.emplace_back(4000, 4000, 32); // 61 MiB each
    }
    // Each picture is 64,000,000 bytes. The pool stays within kPixelPoolKeeps, yet it keeps at
    // least three of them.
    EXPECT_LE(tabulo::PixelPoolKeptBytes(), tabulo::kPixelPoolKeeps);
    EXPECT_GE(tabulo::PixelPoolKeptBytes(), 3 * std::int64_t(4000) * 4000 * 4);
}

TEST(Bitmap, ImpossibleSizesFailCleanly)
{
    // A negative width, an unsupported depth of 12 and a 200000-square picture each throw; a zero
    // width gives a null bitmap that still reports its depth.
    EXPECT_THROW(Bitmap(-1, 5, 32), tabulo::BitmapError);
    EXPECT_THROW(Bitmap(5, 5, 12), tabulo::BitmapError);
    EXPECT_THROW(Bitmap(200000, 200000, 32), tabulo::BitmapError);
    Bitmap empty(0, 10, 32);
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.bitsPerPixel(), 32);
}

// The bound counts the padded rows of the picture's depth, is checked without overflow for
// any size a picture can be asked for, and says what the picture would need.
TEST(Bitmap, PicturesPastTheMemoryBoundAreRefusedSayingWhatTheyNeed)
{
    // Sets the limit back to 0 on every way out of the test, even after a failed assertion.
    struct Restore {
        ~Restore() { tabulo::SetPictureMemoryLimit(0); }
    } restore;
    EXPECT_GT(tabulo::PictureMemoryLimit(), 0);
    tabulo::SetPictureMemoryLimit(std::int64_t(4) << 20); // 4 MiB

    struct Case {
        std::int64_t width, height;
        int depth;
        const char* error; // nullptr: within the bound
    };
    // 1024 x 1024 x 4 is exactly 4 MiB. One more row needs 4,198,400 bytes, reported as 5 MiB. At
    // 24 bits, 1365 pixels take 4095 bytes, padded to 4096; 1366 take 4098, padded to 4100, which
    // is over the limit. The largest case must be computed without overflow.
    const Case cases[] = {
        {1024, 1024, 32, nullptr}, // exactly 4 MiB
        {1024, 1025, 32,
         "The picture would be 1024 x 1025 pixels and need 5 MiB of memory, more than "
         "the 4 MiB a picture may take; choose a smaller scale"},
        {1365, 1024, 24, nullptr}, // rows of 4096 bytes once padded
        {1366, 1024, 24,
         "The picture would be 1366 x 1024 pixels and need 5 MiB of memory, more than "
         "the 4 MiB a picture may take; choose a smaller scale"},
        {0, 100000000, 32, nullptr},
        {2147483647, 2147483647, 32,
         "The picture would be 2147483647 x 2147483647 pixels and need 17592186028033 MiB of memory, "
         "more than the 4 MiB a picture may take; choose a smaller scale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        if (!c.error) {
            EXPECT_NO_THROW(tabulo::CheckPictureMemory(c.width, c.height, c.depth));
            continue;
        }
        try {
            tabulo::CheckPictureMemory(c.width, c.height, c.depth);
            ADD_FAILURE() << "not refused";
        } catch (const tabulo::BitmapError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    tabulo::SetPictureMemoryLimit(0);
    // With the limit set to 0, the 1024 x 1025 picture refused above now passes.
    EXPECT_NO_THROW(tabulo::CheckPictureMemory(1024, 1025, 32));
}
