#include "output/OutputErrors.h"
#include "output/PngChunks.h"
#include "output/PngHolder.h"

#include "OutputTestSupport.h"

#include <QFileInfo>

#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

struct Chunk {
    QByteArray type;
    QByteArray data;
};

const QByteArray kSignature = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});

// Splits a PNG file into its chunks, checking each CRC with zlib's own.
std::vector<Chunk> chunksOf(const QByteArray& file)
{
    std::vector<Chunk> chunks;
    EXPECT_EQ(file.left(8), kSignature);
    qsizetype at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(file, at);
        if (at + 12 + qsizetype(length) > file.size()) {
            ADD_FAILURE() << "chunk runs past the end of the file";
            break;
        }
        Chunk chunk{file.mid(at + 4, 4), file.mid(at + 8, length)};
        const QByteArray covered = file.mid(at + 4, 4 + length);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(covered.constData()), uInt(covered.size()));
        EXPECT_EQ(be32(file, at + 8 + length), std::uint32_t(crc)) << chunk.type.toStdString();
        chunks.push_back(chunk);
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return chunks;
}

QByteArray idatStream(const std::vector<Chunk>& chunks)
{
    QByteArray stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            stream += c.data;
    return stream;
}

QByteArray inflated(const QByteArray& stream)
{
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    QByteArray out;
    char buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "data after the end of the zlib stream";
    inflateEnd(&z);
    return out;
}

class PngHolderTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir_.filePath(name); }
    QByteArray save(PngHolder& holder, const QString& name)
    {
        holder.SaveToFile(file(name));
        return readAll(file(name));
    }
    QByteArray save(const Bitmap& bitmap, const QString& name)
    {
        PngHolder holder;
        holder.Assign(bitmap);
        return save(holder, name);
    }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(PngHolderTest, NeverAssignedHolderIsRefusedAndMakesNoFile)
{
    // Its bare signature, 8 bytes, was once written and counted as a picture.
    PngHolder holder;
    EXPECT_THROW(holder.SaveToFile(file("never.png")), EmptyPictureError);
    EXPECT_FALSE(QFileInfo::exists(file("never.png")));
}

TEST_F(PngHolderTest, TrueColourFileHasItsHeaderSubRowsAndEnd)
{
    const QImage image = patternImage(340, 236);
    const QByteArray b = save(Bitmap(image), "a.png");
    const auto chunks = chunksOf(b);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.front().data,
              bytes({0x00, 0x00, 0x01, 0x54, 0x00, 0x00, 0x00, 0xEC, 0x08, 0x02, 0x00, 0x00, 0x00}));
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].type, "IDAT");
    EXPECT_EQ(b.right(12), bytes({0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));

    const QByteArray stream = idatStream(chunks);
    EXPECT_EQ(stream.left(2), bytes({0x78, 0xDA}));
    const QByteArray raw = inflated(stream);
    ASSERT_EQ(raw.size(), 240956);
    for (int row = 0; row < 236; ++row)
        ASSERT_EQ(raw[row * 1021], 1) << "row " << row;
    EXPECT_EQ(differingPixels(QImage(file("a.png")), image), 0);
}

TEST_F(PngHolderTest, OnePixelWideRowsAreTheirRawBytes)
{
    QImage image(1, 3, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(10, 20, 30));
    image.setPixel(0, 1, qRgb(200, 100, 50));
    image.setPixel(0, 2, qRgb(255, 0, 1));
    const QByteArray raw = inflated(idatStream(chunksOf(save(Bitmap(image), "w.png"))));
    EXPECT_EQ(raw, bytes({1, 10, 20, 30, 1, 200, 100, 50, 1, 255, 0, 1}));
}

// Decoded by Qt's PNG reader, every depth and both interlacing methods must give the colours
// the bitmap stands for, in the colour type and bit depth the layout gives them.
TEST_F(PngHolderTest, EveryDepthAndInterlacingDecodesToThePicture)
{
    struct Case {
        int depth, colourType, bitDepth, paletteBytes;
    };
    const Case cases[] = {{32, 2, 8, 0}, {24, 2, 8, 0}, {16, 2, 8, 0}, {8, 3, 8, 768}, {4, 3, 4, 48}, {1, 3, 1, 6}};
    const QSize sizes[] = {{1, 1}, {1, 9}, {9, 1}, {13, 11}, {67, 45}};
    for (const Case& c : cases)
        for (QSize size : sizes)
            for (PngInterlacing interlacing : {PngInterlacing::None, PngInterlacing::Adam7}) {
                SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << size.width() << "x" << size.height()
                                                << ", interlacing " << int(interlacing));
                const Bitmap bitmap = Bitmap(patternImage(size.width(), size.height())).convertedTo(c.depth);
                PngHolder holder;
                holder.SetInterlacing(interlacing);
                holder.Assign(bitmap);
                const auto chunks = chunksOf(save(holder, "d.png"));
                ASSERT_GE(chunks.size(), 3u);
                const QByteArray& ihdr = chunks[0].data;
                EXPECT_EQ(ihdr[8], c.bitDepth);
                EXPECT_EQ(ihdr[9], c.colourType);
                EXPECT_EQ(ihdr[12], int(interlacing));
                if (c.paletteBytes) {
                    ASSERT_EQ(chunks[1].type, "PLTE");
                    EXPECT_EQ(chunks[1].data.size(), c.paletteBytes);
                    EXPECT_EQ(chunks[2].type, "IDAT");
                    const QVector<QRgb> table = bitmap.colorTable();
                    for (int i = 0; i < c.paletteBytes / 3; ++i)
                        EXPECT_EQ(chunks[1].data.mid(3 * i, 3),
                                  bytes({qRed(table[i]), qGreen(table[i]), qBlue(table[i])}));
                } else {
                    EXPECT_EQ(chunks[1].type, "IDAT");
                }
                EXPECT_EQ(differingPixels(QImage(file("d.png")), coloursOf(bitmap)), 0);
            }
}

// Every filter set must give rows the decoder undoes to the same picture, and a set of
// one filter uses that filter on every row.
TEST_F(PngHolderTest, EveryFilterSetDecodesToThePicture)
{
    using F = PngFilter;
    struct Case {
        PngFilterSet filters;
        int singleType; // -1: the choice varies from row to row
    };
    const Case cases[] = {
        {{}, 0},
        {{F::None}, 0},
        {{F::Sub}, 1},
        {{F::Up}, 2},
        {{F::Average}, 3},
        {{F::Paeth}, 4},
        {{F::Sub, F::Up}, -1},
        {{F::None, F::Sub, F::Up, F::Average, F::Paeth}, -1},
        {{F::Average, F::Paeth}, -1},
    };
    const QImage image = patternImage(53, 29);
    for (const Case& c : cases)
        for (int depth : {32, 8, 1}) {
            SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << ", depth " << depth);
            const Bitmap bitmap = Bitmap(image).convertedTo(depth);
            PngHolder holder;
            holder.SetRowFilterSet(c.filters);
            holder.Assign(bitmap);
            const auto chunks = chunksOf(save(holder, "f.png"));
            EXPECT_EQ(differingPixels(QImage(file("f.png")), coloursOf(bitmap)), 0);
            if (c.singleType >= 0) {
                const QByteArray raw = inflated(idatStream(chunks));
                const qsizetype rowBytes = depth == 32 ? 3 * 53 : (53 * depth + 7) / 8;
                ASSERT_EQ(raw.size(), 29 * (rowBytes + 1));
                for (int row = 0; row < 29; ++row)
                    ASSERT_EQ(raw[row * (rowBytes + 1)], c.singleType) << "row " << row;
            }
        }
}

// The scoring walk: a later filter must score strictly more than an earlier one, and a row
// on which no filter scores is written raw (type 0), even when None is not in the set.
TEST_F(PngHolderTest, ScoringPicksTheFilterWithMoreRepeatsOrNone)
{
    // Row 0: bytes 0 1 3 6 10 15 21 28 36 45 55 66, whose Sub and Up outputs repeat
    // nothing; rows 1 and 2: white.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int triangle[12] = {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66};
    for (int x = 0; x < 4; ++x)
        image.setPixel(x, 0, qRgb(triangle[3 * x], triangle[3 * x + 1], triangle[3 * x + 2]));

    using F = PngFilter;
    struct Case {
        PngFilterSet filters;
        int types[3];
    };
    const Case cases[] = {
        // Row 1: Sub repeats 9 times, Up (255 - row 0) never; row 2: Up (zeros) 10 times.
        {{F::Sub, F::Up}, {0, 1, 2}},
        // None scores 10 on the white rows, Sub 9: None, the earlier type, stays.
        {{F::None, F::Sub}, {0, 0, 0}},
        // On row 2 Up and None tie at 10; None comes first.
        {{F::None, F::Up}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        PngHolder holder;
        holder.SetRowFilterSet(c.filters);
        holder.Assign(Bitmap(image));
        const QByteArray raw = inflated(idatStream(chunksOf(save(holder, "s.png"))));
        ASSERT_EQ(raw.size(), 3 * 13);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(raw[row * 13], c.types[row]) << "row " << row;
        if (c.types[0] == 0) {
            QByteArray expected;
            for (int v : triangle)
                expected.append(char(v));
            EXPECT_EQ(raw.mid(1, 12), expected);
        }
        EXPECT_EQ(differingPixels(QImage(file("s.png")), image), 0);
    }
}

// A long stream is cut into chunks of exactly the payload limit, the last one shorter; a
// limit below 65535 is raised to it.
TEST_F(PngHolderTest, LongStreamIsCutAtThePayloadLimit)
{
    struct Case {
        std::uint32_t requested, effective;
    };
    const Bitmap noise(noiseImage(300, 400)); // 360 KB of pixels that do not compress
    for (const Case& c : {Case{65535, 65535}, Case{1000, 65535}, Case{0, 65535}, Case{100000, 100000}}) {
        SCOPED_TRACE(c.requested);
        PngHolder holder;
        holder.SetIdatPayloadLimit(c.requested);
        EXPECT_EQ(holder.IdatPayloadLimit(), c.effective);
        holder.Assign(noise);
        const auto chunks = chunksOf(save(holder, "n.png"));
        std::vector<qsizetype> lengths;
        for (const Chunk& chunk : chunks)
            if (chunk.type == "IDAT")
                lengths.push_back(chunk.data.size());
        ASSERT_GE(lengths.size(), 3u);
        for (std::size_t i = 0; i + 1 < lengths.size(); ++i)
            EXPECT_EQ(lengths[i], qsizetype(c.effective)) << "chunk " << i;
        EXPECT_GE(lengths.back(), 1);
        EXPECT_LE(lengths.back(), qsizetype(c.effective));
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_EQ(differingPixels(QImage(file("n.png")), noise.image()), 0);
    }
}

TEST_F(PngHolderTest, AssignmentCopiesAndSavesAreIdentical)
{
    Bitmap bitmap(patternImage(80, 60));
    const QImage original = bitmap.image().copy();
    PngHolder holder;
    holder.Assign(bitmap);
    bitmap.image().fill(Qt::black);
    const QByteArray first = save(holder, "1.png");
    const QByteArray second = save(holder, "2.png");
    EXPECT_TRUE(first == second);
    EXPECT_EQ(differingPixels(QImage(file("1.png")), original), 0);

    // A new assignment replaces the whole image, palette included.
    holder.Assign(Bitmap(patternImage(10, 10)).convertedTo(8));
    const auto chunks = chunksOf(save(holder, "3.png"));
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].type, "PLTE");

    // An empty picture empties the holder, whose save is then refused: neither a header of
    // zero width nor a bare signature (once counted as a written picture) is ever written.
    for (const Bitmap& empty : {Bitmap(), Bitmap(0, 10), Bitmap(10, 0)}) {
        holder.Assign(empty);
        EXPECT_THROW(holder.SaveToFile(file("4.png")), EmptyPictureError);
        EXPECT_FALSE(QFileInfo::exists(file("4.png")));
    }
}

TEST_F(PngHolderTest, FileThatCannotBeCreatedIsReported)
{
    PngHolder holder;
    holder.Assign(Bitmap(patternImage(8, 8)));
    const QString missing = file("missing/x.png");
    expectCannotCreate(holder, missing, missing);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(PngHolderTest, WriteFailureOnAFullDeviceIsAnErrorAndTheDeviceStays)
{
    if (!isCharacterDevice("/dev/full"))
        GTEST_SKIP() << "/dev/full is missing";
    PngHolder holder;
    holder.Assign(Bitmap(patternImage(30, 30)));
    EXPECT_THROW(holder.SaveToFile("/dev/full"), WriteError);
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
    // An empty holder is refused before anything is opened.
    PngHolder empty;
    EXPECT_THROW(empty.SaveToFile("/dev/full"), EmptyPictureError);
}

TEST_F(PngHolderTest, SaveThatRunsOutOfSpaceLeavesNoFileAndTheNextSaveWorks)
{
    SmallTmpfs disk;
    if (!disk.available())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs the right to mount)";
    PngHolder holder;
    holder.Assign(Bitmap(noiseImage(200, 200))); // about 120 KB compressed on a 64 KB disk
    EXPECT_THROW(holder.SaveToFile(disk.path("noise.png")), WriteError);
    EXPECT_TRUE(disk.entries().isEmpty());

    holder.Assign(Bitmap(patternImage(40, 40)));
    holder.SaveToFile(disk.path("small.png"));
    EXPECT_EQ(differingPixels(QImage(disk.path("small.png")), patternImage(40, 40)), 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define TABULO_ADDRESS_SPACE_LIMITS_WORK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TABULO_ADDRESS_SPACE_LIMITS_WORK 0
#endif
#endif
#ifndef TABULO_ADDRESS_SPACE_LIMITS_WORK
#define TABULO_ADDRESS_SPACE_LIMITS_WORK 1
#endif

// In a child process whose address space is capped, a picture whose pixel memory cannot be
// had must fail the assignment with an error, not crash.
// A 32-bit picture is shared, not copied; a 16-bit one is converted to 24 bits in the
// assignment, the one copy a holder still makes.
TEST_F(PngHolderTest, PictureTooBigForMemoryFailsTheAssignment)
{
    if (!TABULO_ADDRESS_SPACE_LIMITS_WORK)
        GTEST_SKIP() << "the address sanitizer reserves more address space than any cap allows";
    const Bitmap big(6000, 4000, 16); // 48 MB here, 72 MB for its 24-bit conversion
    ASSERT_FALSE(big.isNull());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for what is mapped now and a little more, far from another 72 MB.
        struct rlimit limit {};
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages == 0)
            _exit(3);
        limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (32u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        PngHolder holder;
        try {
            holder.Assign(big);
        } catch (const OutOfMemoryError&) {
            _exit(holder.chunks().empty() ? 0 : 4);
        } catch (...) {
            _exit(2);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another error, 3: no cap, 4: not emptied";
}
