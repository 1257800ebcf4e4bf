/*
 * Tests for the JPEG holder. Each test assigns a Bitmap, saves it into a temporary folder, and
 * checks the file in one of three ways: raw bytes (markersOf walks the segments), libjpeg's own
 * header parser (readHeader), or Qt's decoder compared against the source (meanError). The tests
 * cover the baseline JFIF layout and scaled standard tables, colour fidelity at every depth,
 * identical repeat saves, refusal of empty or over-wide pictures, and failed writes that leave no
 * file behind.
 */
#include "output/JpegHolder.h"
#include "output/OutputErrors.h"

#include "OutputTestSupport.h"

#include <QFileInfo>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

class JpegHolderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Uses a fresh holder on each call, so no state carries over between saves. It returns the
    // bytes read back, or an empty array if the file cannot be opened.
    QByteArray save(const Bitmap& bitmap, const QString& name)
    {
        JpegHolder holder;
        holder.Assign(bitmap);
        holder.SaveToFile(file(name));
        return readAll(file(name));
    }
    QTemporaryDir dir_;
};

// The markers of a JPEG file up to its first scan: (marker byte, segment payload).
std::vector<std::pair<int, QByteArray>> markersOf(const QByteArray& b)
{
    std::vector<std::pair<int, QByteArray>> markers;
    // Starts at 2 to step over the start-of-image marker FF D8.
    qsizetype at = 2;
    // Stops when fewer than 4 bytes remain or the next byte is not a marker prefix, so a truncated
    // file ends the walk instead of reading past it.
    while (at + 4 <= b.size() && std::uint8_t(b[at]) == 0xFF) {
        const int marker = std::uint8_t(b[at + 1]);
        // The big-endian length counts its own two bytes but not the marker. So the payload is
        // length - 2 bytes starting at at + 4, and the next marker is at at + 2 + length. For
        // example, APP0 at 2 with length 16 puts the next marker at 20.
        const int length = std::uint8_t(b[at + 2]) << 8 | std::uint8_t(b[at + 3]);
        markers.emplace_back(marker, b.mid(at + 4, length - 2));
        // Entropy-coded data follows the start-of-scan header and has no length fields, so the
        // walk ends after recording it.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return markers;
}

// pub must be the first member. The error_exit handler receives a pointer to pub and casts it back
// to the whole struct to reach escape.
struct DecoderError {
    jpeg_error_mgr pub;
    std::jmp_buf escape;
};

// What libjpeg's own decoder reads from the file's headers.
struct HeaderFacts {
    bool ok = false;
    bool jfif = false, progressive = false, arithmetic = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
    int components = 0;
    int id[3] = {}, h[3] = {}, v[3] = {}, table[3] = {};
    // Starts at a non-zero value, and densityUnit starts at -1, so an expected 0 can only pass if
    // the decoder actually read 0.
    unsigned restartInterval = 1;
    unsigned quant[2][64] = {};
};

HeaderFacts readHeader(const QByteArray& b)
{
    HeaderFacts facts;
    jpeg_decompress_struct cinfo;
    DecoderError error;
    cinfo.err = jpeg_std_error(&error.pub);
    // libjpeg's default error_exit ends the process. This handler jumps back to the setjmp below
    // instead, so a bad file gives facts with ok still false.
    error.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<DecoderError*>(c->err)->escape, 1); };
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return facts;
    }
    jpeg_create_decompress(&cinfo);
    // The decoder reads straight from b's buffer, so b must outlive cinfo.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(b.constData()), b.size());
    // TRUE makes a file without an image an error rather than a tables-only result. Parsing stops
    // at the first scan, so no pixels are decoded.
    jpeg_read_header(&cinfo, TRUE);
    facts.jfif = cinfo.saw_JFIF_marker;
    facts.jfifMajor = cinfo.JFIF_major_version;
    facts.jfifMinor = cinfo.JFIF_minor_version;
    facts.densityUnit = cinfo.density_unit;
    facts.xDensity = cinfo.X_density;
    facts.yDensity = cinfo.Y_density;
    facts.progressive = cinfo.progressive_mode;
    facts.arithmetic = cinfo.arith_code;
    facts.restartInterval = cinfo.restart_interval;
    facts.components = cinfo.num_components;
    for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
        facts.id[c] = cinfo.comp_info[c].component_id;
        facts.h[c] = cinfo.comp_info[c].h_samp_factor;
        facts.v[c] = cinfo.comp_info[c].v_samp_factor;
        facts.table[c] = cinfo.comp_info[c].quant_tbl_no;
    }
    // Only slots 0 and 1 are copied, and an empty slot leaves its row at zero.
    for (int t = 0; t < 2; ++t)
        if (cinfo.quant_tbl_ptrs[t])
            for (int i = 0; i < 64; ++i)
                facts.quant[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
    jpeg_destroy_decompress(&cinfo);
    facts.ok = true;
    return facts;
}

// Mean absolute difference per channel over the picture.
double meanError(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // Divides by three channels times the pixel count, giving the average error of one channel
    // value. It assumes b is at least as large as a.
    return sum / (3.0 * a.width() * a.height());
}

QImage smoothImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(40 + x % 180, 200 - y % 150, (x * 2 + y) % 256 / 2 + 60));
    return image;
}

} // namespace

TEST_F(JpegHolderTest, NeverAssignedOrEmptyPictureIsRefusedAndMakesNoFile)
{
    // An empty file once stood for such a picture, and the run counted it written.
    JpegHolder holder;
    EXPECT_THROW(holder.SaveToFile(file("never.jpg")), EmptyPictureError);
    EXPECT_FALSE(QFileInfo::exists(file("never.jpg")));

    for (const Bitmap& empty : {Bitmap(0, 10), Bitmap(10, 0), Bitmap()}) {
        holder.Assign(empty);
        EXPECT_THROW(holder.SaveToFile(file("zero.jpg")), EmptyPictureError);
        EXPECT_FALSE(QFileInfo::exists(file("zero.jpg")));
    }
    // a picture again is saved as usual
    holder.Assign(Bitmap(QImage(4, 3, QImage::Format_RGB32)));
    holder.SaveToFile(file("some.jpg"));
    EXPECT_GT(QFileInfo(file("some.jpg")).size(), 0);
}

TEST_F(JpegHolderTest, FileIsBaselineJfifWithTheQuality90Tables)
{
    const QByteArray b = save(Bitmap(smoothImage(37, 21)), "h.jpg");
    // Expects SOI, then APP0 with length 16, "JFIF\0", version 1.01, density unit 0, a 1 by 1
    // density and no thumbnail.
    EXPECT_EQ(b.left(20), bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(b.right(2), bytes({0xFF, 0xD9}));

    int frames = 0;
    for (const auto& [marker, payload] : markersOf(b)) {
        if (marker >= 0xE1 && marker <= 0xEF)
            ADD_FAILURE() << "application segment " << std::hex << marker;
        // Skips C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning), which are not
        // frame markers. Every other marker in this range starts a non-baseline frame.
        if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            ADD_FAILURE() << "frame other than baseline: " << std::hex << marker;
        if (marker == 0xDD)
            ADD_FAILURE() << "restart interval";
        if (marker == 0xC0) {
            ++frames;
            EXPECT_EQ(payload[0], 8); // sample precision
        }
    }
    EXPECT_EQ(frames, 1);

    const HeaderFacts facts = readHeader(b);
    ASSERT_TRUE(facts.ok);
    EXPECT_TRUE(facts.jfif);
    EXPECT_EQ(facts.jfifMajor, 1);
    EXPECT_EQ(facts.jfifMinor, 1);
    EXPECT_EQ(facts.densityUnit, 0);
    EXPECT_EQ(facts.xDensity, 1);
    EXPECT_EQ(facts.yDensity, 1);
    EXPECT_FALSE(facts.progressive);
    EXPECT_FALSE(facts.arithmetic);
    EXPECT_EQ(facts.restartInterval, 0u);
    ASSERT_EQ(facts.components, 3);
    // Luma uses 2x2 sampling and table 0, and both chroma components use 1x1 and table 1, which
    // means 4:2:0 subsampling.
    const int ids[3] = {1, 2, 3}, hs[3] = {2, 1, 1}, tables[3] = {0, 1, 1};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(facts.id[c], ids[c]);
        EXPECT_EQ(facts.h[c], hs[c]);
        EXPECT_EQ(facts.v[c], hs[c]);
        EXPECT_EQ(facts.table[c], tables[c]);
    }

    // The example tables of the JPEG standard (Annex K), natural order.
    static const unsigned luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const unsigned chrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    for (int i = 0; i < 64; ++i) {
        // Scales by 20%, rounds, and clamps to 1..255. For example, luminance 16 gives (320 + 50)
        // / 100 = 3, and chrominance 99 gives (1980 + 50) / 100 = 20.
        EXPECT_EQ(facts.quant[0][i], std::clamp((luminance[i] * 20 + 50) / 100, 1u, 255u)) << i;
        EXPECT_EQ(facts.quant[1][i], std::clamp((chrominance[i] * 20 + 50) / 100, 1u, 255u)) << i;
    }
}

TEST_F(JpegHolderTest, DecodedPictureIsCloseToTheOriginal)
{
    const QImage image = smoothImage(123, 77);
    save(Bitmap(image), "c.jpg");
    const QImage decoded(file("c.jpg"));
    ASSERT_EQ(decoded.size(), image.size());
    // An average miss of 3 on every channel would already fail this bound.
    EXPECT_LT(meanError(decoded, image), 2.5);
}

TEST_F(JpegHolderTest, PureColoursKeepTheirChannels)
{
    for (QRgb colour : {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0)}) {
        SCOPED_TRACE(testing::Message() << std::hex << colour);
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(colour);
        save(Bitmap(image), "p.jpg");
        const QImage decoded(file("p.jpg"));
        ASSERT_EQ(decoded.size(), image.size());
        for (int y = 0; y < decoded.height(); ++y)
            for (int x = 0; x < decoded.width(); ++x) {
                const QRgb p = decoded.pixel(x, y);
                // A tolerance of 6 allows for rounding through the colour transform and chroma
                // subsampling while still catching a swapped or lost channel.
                ASSERT_LE(std::abs(qRed(p) - qRed(colour)), 6);
                ASSERT_LE(std::abs(qGreen(p) - qGreen(colour)), 6);
                ASSERT_LE(std::abs(qBlue(p) - qBlue(colour)), 6);
            }
    }
}

// Whatever the depth, the encoder must see the colours the pixels stand for: the file is
// the same, byte for byte, as the one of a 32-bit picture of those colours.
TEST_F(JpegHolderTest, EveryDepthEncodesTheColoursItStandsFor)
{
    const Bitmap source(patternImage(61, 35));
    for (int depth : {24, 16, 8, 4, 1}) {
        SCOPED_TRACE(depth);
        const Bitmap bitmap = source.convertedTo(depth);
        const QByteArray direct = save(bitmap, "d.jpg");
        // Identical bytes prove that the holder encodes the colour each pixel stands for, not its
        // raw index or packed value.
        const QByteArray reference = save(Bitmap(coloursOf(bitmap)), "r.jpg");
        ASSERT_FALSE(direct.isEmpty());
        EXPECT_TRUE(direct == reference);
    }
}

TEST_F(JpegHolderTest, SavingTwiceGivesIdenticalFilesAndKeepsThePicture)
{
    Bitmap bitmap(smoothImage(64, 48));
    JpegHolder holder;
    holder.Assign(bitmap);
    EXPECT_EQ(holder.picture().image().constBits(), bitmap.image().constBits()); // shared
    holder.SaveToFile(file("1.jpg"));
    bitmap.image().fill(Qt::black); // the caller's change must not reach the holder
    holder.SaveToFile(file("2.jpg"));
    EXPECT_EQ(readAll(file("1.jpg")), readAll(file("2.jpg")));
    EXPECT_LT(meanError(QImage(file("2.jpg")), smoothImage(64, 48)), 2.5);
}

TEST_F(JpegHolderTest, SideAbove65500PixelsFailsWithCode41AndLeavesNoFile)
{
    struct Case {
        int width, height;
    };
    // 70000 exceeds the limit on either side, and 65501 is one past the largest allowed side,
    // 65500.
    for (const Case& c : {Case{70000, 1}, Case{1, 70000}, Case{65501, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        JpegHolder holder;
        holder.Assign(Bitmap(c.width, c.height));
        // A second attempt on the same holder checks that a failed compression leaves nothing
        // behind to be written out later.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The second save compresses again: it must not write a fragment of the first.
            try {
                holder.SaveToFile(file("wide.jpg"));
                ADD_FAILURE() << "no error";
            } catch (const JpegError& e) {
                // The library's message number is passed through unchanged, both as a code and in
                // the text.
                EXPECT_EQ(e.code(), 41);
                EXPECT_STREQ(e.what(), "JPEG error #41");
            }
            EXPECT_FALSE(QFileInfo::exists(file("wide.jpg")));
        }
        // A failed save still leaves the assigned picture in the holder.
        EXPECT_EQ(holder.picture().width(), c.width); // the holder keeps its picture
    }
    // The largest side the format allows still works.
    const QByteArray b = save(Bitmap(65500, 1), "edge.jpg");
    EXPECT_EQ(b.left(2), bytes({0xFF, 0xD8}));
}

TEST_F(JpegHolderTest, WriteFailureOnAFullDeviceIsAnError)
{
    if (!isCharacterDevice("/dev/full"))
        GTEST_SKIP() << "/dev/full is missing";
    JpegHolder holder;
    holder.Assign(Bitmap(smoothImage(30, 30)));
    // /dev/full accepts the open but fails every write, so only the write path can raise this
    // error.
    EXPECT_THROW(holder.SaveToFile("/dev/full"), WriteError);
    // The failed save must not remove or replace the device node.
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
}

TEST_F(JpegHolderTest, SaveThatRunsOutOfSpaceLeavesNoFile)
{
    SmallTmpfs disk;
    if (!disk.available())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs the right to mount)";
    JpegHolder holder;
    // Noise barely compresses, so the file overflows the small disk. The failed file must then be
    // removed.
    holder.Assign(Bitmap(noiseImage(300, 300))); // far more than 64 KB compressed
    EXPECT_THROW(holder.SaveToFile(disk.path("noise.jpg")), WriteError);
    EXPECT_TRUE(disk.entries().isEmpty());
}

TEST_F(JpegHolderTest, FileThatCannotBeCreatedIsReported)
{
    JpegHolder holder;
    holder.Assign(Bitmap(smoothImage(8, 8)));
    const QString missing = file("missing/x.jpg");
    // The missing folder makes the open fail. The name is already absolute, so it is reported
    // unchanged.
    expectCannotCreate(holder, missing, missing);
    // The holder is unharmed: the next save to a good name writes the picture.
    holder.SaveToFile(file("x.jpg"));
    EXPECT_EQ(QImage(file("x.jpg")).size(), QSize(8, 8));
}
