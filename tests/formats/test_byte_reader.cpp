// The one rule of the byte reader every file-format reader uses: a read that fits gives the
// little-endian value at its offset, and a read that does not fit throws ByteRangeError
// (never a made-up value, never a touch past the end).

#include "formats/ByteReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

using namespace tabulo;

namespace {

// The literal adds a terminating zero byte, so the reader takes sizeof minus one and sees the 12
// listed bytes.
const char kBytes[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x80\x3F";
const ByteReader kReader(kBytes, sizeof kBytes - 1); // 12 bytes

} // namespace

TEST(ByteReader, ReadsThatFitGiveLittleEndianValues)
{
    EXPECT_EQ(kReader.size(), 12u);
    EXPECT_EQ(kReader.u8(0), 0x01);
    EXPECT_EQ(kReader.u8(11), 0x3F);
    // u16 at offset 1 takes byte 1 as the low half and byte 2 as the high half, so the bytes 0x02
    // and 0x03 read as 0x0302.
    EXPECT_EQ(kReader.u16(1), 0x0302);
    EXPECT_EQ(kReader.u32(4), 0x08070605u);
    EXPECT_EQ(kReader.u64(0), 0x0807060504030201ull);
    EXPECT_EQ(kReader.f32(8), 1.0f);
    const char negative[] = "\xFE\xFF\xFF\xFF";
    // The same four bytes are read at both signed widths; the test expects -2 from each.
    const ByteReader signedBytes(negative, 4);
    EXPECT_EQ(signedBytes.i16(0), -2);
    EXPECT_EQ(signedBytes.i32(0), -2);
    // A part is a reader of its own, counting from its start.
    const ByteReader part = kReader.sub(4, 4);
    EXPECT_EQ(part.size(), 4u);
    EXPECT_EQ(part.u32(0), 0x08070605u);
    // The part's view points at offset 4 of the same bytes, and it is compared with them by
    // content.
    EXPECT_EQ(part.view(), QByteArrayView(kBytes + 4, 4));
}

TEST(ByteReader, ReadsThatDoNotFitThrowAndSayWhere)
{
    // Adding any count to huge overflows size_t, so the wrap-round cases check that the range test
    // does not wrap to a small sum that would look in range.
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    // Each case names the offset and count the error must report; for a part of a part, both count
    // from the inner part's start, so u8(4) on sub(8, 4) reports offset 4, not 12.
    const struct {
        const char* what;
        std::function<void()> read;
        std::size_t offset, count;
    } cases[] = {
        {"a byte at the end", [] { kReader.u8(12); }, 12, 1},
        {"16 bits across the end", [] { kReader.u16(11); }, 11, 2},
        {"32 bits across the end", [] { kReader.u32(9); }, 9, 4},
        {"64 bits across the end", [] { kReader.u64(5); }, 5, 8},
        {"a float across the end", [] { kReader.f32(10); }, 10, 4},
        {"an offset that wraps round", [] { kReader.u32(huge - 1); }, huge - 1, 4},
        {"a part longer than the rest", [] { kReader.sub(4, 9); }, 4, 9},
        {"a part that would wrap round", [] { kReader.sub(1, huge); }, 1, huge},
        {"a part of the part past its end", [] { kReader.sub(8, 4).u8(4); }, 4, 1},
        {"a read of no bytes at all", [] { ByteReader().u8(0); }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.read();
            // A read that returns at all is a failure; an exception of any other type escapes the
            // loop and fails the test.
            ADD_FAILURE() << "no error";
        } catch (const ByteRangeError& e) {
            EXPECT_EQ(e.offset(), c.offset);
            EXPECT_EQ(e.count(), c.count);
        }
    }
}

TEST(ByteReader, FitsAnswersWithoutReading)
{
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    const struct {
        std::size_t offset, count;
        bool fits;
    } cases[] = {
        {0, 12, true},  {12, 0, true},    {8, 4, true},     {0, 13, false},   {12, 1, false},
        {13, 0, false}, {1, huge, false}, {huge, 1, false}, {huge, 0, false},
    };
    // Here {12, 0} fits because an empty range at the end touches nothing, while {13, 0} and
    // {huge, 0} do not, since the offset itself lies past the end; require throws exactly where
    // fits is false.
    for (const auto& c : cases) {
        EXPECT_EQ(kReader.fits(c.offset, c.count), c.fits) << c.offset << " + " << c.count;
        if (c.fits)
            EXPECT_NO_THROW(kReader.require(c.offset, c.count));
        else
            EXPECT_THROW(kReader.require(c.offset, c.count), ByteRangeError);
    }
}
