// Damaged metafiles. Where the damage decides the outcome, the outcome is asserted: bytes cut
// inside the header are refused, a metafile cut at a record's end plays what it holds (all
// of the picture when only the end record is missing), a cut inside a record or a record
// size that leaves the bytes fails the play, and so does a count or offset that reaches past
// its record. A failed play is what makes the capture report the worksheet instead of
// writing a picture of half a sheet. Bit flips and other inflated words have no defined
// picture: each must play or raise MetafileError, never anything else (another exception, a
// crash, a read out of bounds under the sanitizers). Variants are drawn from a fixed seed so
// a failure can be replayed.

#include "platform/Metafile.h"
#include "tests/metafile/EmfBuilder.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <vector>

using namespace tabulo;
using namespace tabulo::test;

namespace {

std::vector<std::pair<QString, QByteArray>> seeds()
{
    std::vector<std::pair<QString, QByteArray>> out;
    QDir dir(QStringLiteral(TABULO_EMF_FIXTURES));
    for (const QString& name : dir.entryList({"*.emf"}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out.emplace_back(name, f.readAll());
    }
    // A built one that carries the record kinds the fixtures lack.
    EmfBuilder b(QSize(64, 64));
    b.record(kSetMapMode, {8}).record(kSetWindowExt, {640, 640}).record(kSetViewportExt, {64, 64});
    b.xform(kSetWorldTransform, 1, 0.2f, -0.2f, 1, 3, 4);
    b.record(kSaveDc, {}).record(kIntersectClipRect, {10, 10, 500, 500});
    b.record(kCreatePen, {2, 1, 30, 0, 0xFF}).record(kSelectObject, {2});
    b.solidBrush(1, Qt::yellow).record(kEllipse, {20, 20, 300, 200});
    b.record(kBeginPath, {}).record(kMoveTo, {5, 5}).record(kLineTo, {600, 50});
    b.record(kLineTo, {300, 600}).record(kEndPath, {}).record(kFillPath, {0, 0, 0, 0});
    b.record(kPolygon16, {0, 0, 0, 0, 3, (100 | (10 << 16)), (200 | (300 << 16)), (5 | (300 << 16))});
    b.font(3, -120, "Liberation Serif", 450).text(QPoint(100, 300), "Tabulo", {60, 60, 60, 60, 60, 60});
    b.record(kRestoreDc, {-1});
    out.emplace_back("built", b.bytes());
    return out;
}

enum class Outcome {
    Plays,   // read and played to its end
    Refused, // Metafile::fromEmf raised MetafileError: not a metafile
    Fails,   // the play raised MetafileError
    Other,   // anything else escaped: always a fault
};

std::ostream& operator<<(std::ostream& out, Outcome o)
{
    const char* names[] = {"plays", "refused", "fails", "other error"};
    return out << names[int(o)];
}

// Plays the bytes into a white canvas of the picture size the tests use.
Outcome play(const QByteArray& bytes, QImage* picture = nullptr)
{
    QImage canvas(96, 64, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    Metafile m;
    try {
        m = Metafile::fromEmf(bytes);
    } catch (const MetafileError&) {
        return Outcome::Refused;
    } catch (...) {
        return Outcome::Other;
    }
    try {
        QPainter p(&canvas);
        m.play(p, canvas.rect());
    } catch (const MetafileError&) {
        return Outcome::Fails;
    } catch (...) {
        return Outcome::Other;
    }
    if (picture)
        *picture = canvas;
    return Outcome::Plays;
}

uint32_t word(const QByteArray& bytes, int at)
{
    uint32_t v;
    std::memcpy(&v, bytes.constData() + at, 4);
    return v;
}

void setWord(QByteArray& bytes, int at, uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

// Where each record of a well-formed metafile starts; the last entry is the end of the bytes.
std::vector<int> recordStarts(const QByteArray& bytes)
{
    std::vector<int> starts;
    int pos = 0;
    while (pos + 8 <= bytes.size()) {
        starts.push_back(pos);
        const uint32_t size = word(bytes, pos + 4);
        if (size < 8 || size > uint32_t(bytes.size() - pos))
            return {};
        pos += int(size);
    }
    starts.push_back(pos);
    return starts;
}

bool hasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return true;
    return false;
}

} // namespace

TEST(EmfRobustness, TruncatedMetafilesAreRefusedFailOrPlayWhatTheyHold)
{
    const auto inputs = seeds();
    ASSERT_GE(inputs.size(), 2u);
    std::mt19937 rng(20261212);
    for (const auto& [name, original] : inputs) {
        SCOPED_TRACE(name.toStdString());
        const std::vector<int> starts = recordStarts(original);
        ASSERT_GE(starts.size(), 3u) << "a header, a record and the end";
        ASSERT_EQ(starts.back(), original.size());
        const int headerEnd = starts[1];
        const int eofStart = starts[starts.size() - 2];
        ASSERT_EQ(word(original, eofStart), kEof) << "the fixture ends with its end record";

        QImage whole;
        ASSERT_EQ(play(original, &whole), Outcome::Plays);
        ASSERT_TRUE(hasInk(whole)) << "the seed draws something, so a lost record would show";

        // Without its end record the metafile is the whole picture.
        QImage withoutEnd;
        EXPECT_EQ(play(original.left(eofStart), &withoutEnd), Outcome::Plays);
        EXPECT_TRUE(withoutEnd == whole) << "a metafile without its end record lost pixels";

        // Every cut up to past the header, every record end and the bytes around it, and
        // cuts anywhere.
        std::set<int> cuts;
        for (int cut = 0; cut <= std::min(headerEnd + 24, int(original.size()) - 1); ++cut)
            cuts.insert(cut);
        // (A sample of the record ends of the long ones: each cut plays its whole prefix.)
        std::vector<int> recordEnds(starts.begin() + 1, starts.end() - 1);
        std::shuffle(recordEnds.begin(), recordEnds.end(), rng);
        recordEnds.resize(std::min<std::size_t>(recordEnds.size(), 20));
        recordEnds.push_back(eofStart);
        for (int end : recordEnds)
            for (int d : {-3, -1, 0, 1, 4})
                if (end + d > 0 && end + d < original.size())
                    cuts.insert(end + d);
        std::uniform_int_distribution<int> anyByte(0, int(original.size()) - 1);
        for (int i = 0; i < 60; ++i)
            cuts.insert(anyByte(rng));
        const std::set<int> ends(starts.begin() + 1, starts.end());

        for (int cut : cuts) {
            const Outcome expected = cut < headerEnd ? Outcome::Refused
                : ends.count(cut)                    ? Outcome::Plays
                                                     : Outcome::Fails;
            ASSERT_EQ(play(original.left(cut)), expected) << "cut at " << cut << " of " << original.size();
        }
    }
}

// A record size below a record's header, off the four-byte grid or past the bytes left: the
// header's refuses the metafile, any other record's fails the play when the reader gets there.
TEST(EmfRobustness, RecordSizeThatDoesNotFitIsRefusedOrFailsThePlay)
{
    const auto inputs = seeds();
    std::mt19937 rng(20261213);
    for (const auto& [name, original] : inputs) {
        SCOPED_TRACE(name.toStdString());
        const std::vector<int> starts = recordStarts(original);
        ASSERT_GE(starts.size(), 3u);
        std::vector<int> records(starts.begin(), starts.end() - 1);
        std::shuffle(records.begin() + 1, records.end(), rng);
        // (A sample: each play reads up to the damaged record, and the sanitizers' build
        // plays them all.)
        records.resize(std::min<std::size_t>(records.size(), 20)); // the header always first
        for (int start : records) {
            const uint32_t left = uint32_t(original.size() - start);
            for (uint32_t size : {0u, 4u, word(original, start + 4) + 2, left + 4, left + 1024, 0x7FFFFFFFu,
                                  0x80000000u, 0xFFFFFFFCu}) {
                QByteArray damaged = original;
                setWord(damaged, start + 4, size);
                EXPECT_EQ(play(damaged), start == 0 ? Outcome::Refused : Outcome::Fails)
                    << "record at " << start << " given size " << size;
            }
        }
    }
}

// Each record is well-formed as built, and plays; with a count or offset that reaches past
// its end, the play fails instead of reading beyond the record.
TEST(EmfRobustness, CountOrOffsetPastItsRecordFailsThePlay)
{
    struct Case {
        const char* what;
        std::function<void(EmfBuilder&)> record;
        int word;       // the word of the record to damage, from its type
        uint32_t value; // what it becomes
    };
    const auto polygon = [](EmfBuilder& b) {
        b.record(kPolygon16, {0, 0, 0, 0, 3, (10 | (10 << 16)), (90 | (10 << 16)), (50 | (60 << 16))});
    };
    const auto polyPolygon = [](EmfBuilder& b) {
        b.record(kPolyPolygon16, {0, 0, 0, 0, 1, 3, 3, (10 | (10 << 16)), (90 | (10 << 16)), (50 | (60 << 16))});
    };
    const auto text = [](EmfBuilder& b) {
        b.font(3, -40, "Liberation Sans").text(QPoint(5, 50), "Tabulo", {12, 12, 12, 12, 12, 12});
    };
    // EXTTEXTOUTW words from its type: count 11, string offset 12, advances offset 18.
    const Case cases[] = {
        {"polygon with more points than it holds", polygon, 6, 4},
        {"polygon with a huge count", polygon, 6, 0x40000000},
        {"poly-polygon whose counts exceed its points", polyPolygon, 8, 5},
        {"poly-polygon with more points than it holds", polyPolygon, 7, 9},
        {"poly-polygon with a huge polygon count", polyPolygon, 6, 0x40000000},
        {"text with more characters than it holds", text, 11, 1000},
        {"text whose string lies past the record", text, 12, 4096},
        {"text whose advances lie past the record", text, 18, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmfBuilder b(QSize(100, 64));
        b.solidBrush(1, Qt::red).noPen();
        c.record(b);
        const QByteArray sound = b.bytes();
        QImage picture;
        ASSERT_EQ(play(sound, &picture), Outcome::Plays);
        EXPECT_TRUE(hasInk(picture)) << "the record draws";

        const std::vector<int> starts = recordStarts(sound);
        ASSERT_GE(starts.size(), 3u);
        const int start = starts[starts.size() - 3]; // the last before the end record
        ASSERT_LE(start + c.word * 4 + 4, starts[starts.size() - 2]);
        QByteArray damaged = sound;
        setWord(damaged, start + c.word * 4, c.value);
        EXPECT_EQ(play(damaged), Outcome::Fails);
    }
}

// Damage with no defined picture: flipped bits anywhere, and a word inside a record inflated.
TEST(EmfRobustness, OtherDamagePlaysOrRaisesMetafileError)
{
    const auto inputs = seeds();
    std::mt19937 rng(20261212);
    int variants = 0;
    for (const auto& [name, original] : inputs) {
        SCOPED_TRACE(name.toStdString());
        const std::vector<int> starts = recordStarts(original);
        ASSERT_GE(starts.size(), 3u);
        const int size = int(original.size());
        std::uniform_int_distribution<int> anyByte(0, size - 1);
        std::uniform_int_distribution<size_t> anyRecord(0, starts.size() - 2);
        const uint32_t big[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x10000u, 0xFFFFu, 0x40000000u};

        for (int i = 0; i < 600; ++i) { // bit flips, one to eight
            QByteArray v = original;
            const int flips = 1 + i % 8;
            for (int k = 0; k < flips; ++k) {
                const int at = anyByte(rng);
                v[at] = char(uchar(v[at]) ^ (1u << (rng() % 8)));
            }
            ASSERT_NE(play(v), Outcome::Other) << "bit flips, variant " << i;
            ++variants;
        }
        for (int i = 0; i < 400; ++i) { // a record's type, or a count, offset or coordinate word, inflated
            QByteArray v = original;
            const int start = starts[anyRecord(rng)];
            const uint32_t rs = word(v, start + 4);
            const int words = int(std::min<uint32_t>(rs, 128) / 4);
            // (The size word has its defined outcome above.)
            const int w = i % 7 == 0 || words < 3 ? 0 : 2 + int(rng() % uint32_t(words - 2));
            const int at = start + w * 4;
            uint32_t value = big[rng() % 6];
            if (i % 5 == 0)
                value = word(v, at) + 4 * (1 + rng() % 64);
            setWord(v, at, value);
            ASSERT_NE(play(v), Outcome::Other) << "inflated word " << w << " of record at " << start;
            ++variants;
        }
    }
    EXPECT_GT(variants, 5000) << "the damage reached the players";
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
