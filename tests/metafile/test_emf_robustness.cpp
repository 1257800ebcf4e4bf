// Damaged metafiles: truncated, bit-flipped and with inflated sizes and counts. Each variant
// must either play or raise MetafileError; anything else (another exception, a crash, a read
// out of bounds under the sanitizers) fails. Variants are drawn from a fixed seed so a failure
// can be replayed.

#include "platform/Metafile.h"
#include "tests/metafile/EmfBuilder.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace tabulo;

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
    using namespace tabulo::test;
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

// Plays the bytes; returns false only for an error other than MetafileError.
bool survives(const QByteArray& bytes, QImage& canvas)
{
    try {
        const Metafile m = Metafile::fromEmf(bytes);
        QPainter p(&canvas);
        m.play(p, canvas.rect());
    } catch (const MetafileError&) {
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

TEST(EmfRobustness, DamagedMetafilesPlayOrRaiseMetafileError)
{
    const auto inputs = seeds();
    ASSERT_GE(inputs.size(), 2u);
    std::mt19937 rng(20261212);
    QImage canvas(96, 64, QImage::Format_RGB32);
    int variants = 0;
    for (const auto& [name, original] : inputs) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(survives(original, canvas));
        const int size = int(original.size());
        // Record starts, for damage aimed at sizes, counts and offsets.
        std::vector<int> starts;
        for (int pos = 0; pos + 8 <= size;) {
            starts.push_back(pos);
            uint32_t rs;
            std::memcpy(&rs, original.constData() + pos + 4, 4);
            if (rs < 8 || rs > uint32_t(size - pos))
                break;
            pos += int(rs);
        }
        std::uniform_int_distribution<int> anyByte(0, size - 1);
        std::uniform_int_distribution<size_t> anyRecord(0, starts.size() - 1);
        const uint32_t big[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x10000u, 0xFFFFu,
                                0x40000000u};

        for (int i = 0; i < 300; ++i) { // truncated
            const int cut = i < 120 ? i : anyByte(rng);
            QByteArray v = original.left(cut);
            ASSERT_TRUE(survives(v, canvas)) << "truncated at " << cut;
            ++variants;
        }
        for (int i = 0; i < 600; ++i) { // bit flips, one to eight
            QByteArray v = original;
            const int flips = 1 + i % 8;
            for (int k = 0; k < flips; ++k) {
                const int at = anyByte(rng);
                v[at] = char(uchar(v[at]) ^ (1u << (rng() % 8)));
            }
            ASSERT_TRUE(survives(v, canvas)) << "bit flips, variant " << i;
            ++variants;
        }
        for (int i = 0; i < 400; ++i) { // a size, count or offset word of a record inflated
            QByteArray v = original;
            const int start = starts[anyRecord(rng)];
            uint32_t rs;
            std::memcpy(&rs, v.constData() + start + 4, 4);
            const int words = int(std::min<uint32_t>(rs, 128) / 4);
            const int word = i % 3 == 0 ? 1 : int(rng() % uint32_t(std::max(words, 2)));
            const int at = start + word * 4;
            if (at + 4 > v.size())
                continue;
            uint32_t value = big[rng() % 6];
            if (i % 5 == 0) {
                std::memcpy(&value, v.constData() + at, 4);
                value += 4 * (1 + rng() % 64);
            }
            std::memcpy(v.data() + at, &value, 4);
            ASSERT_TRUE(survives(v, canvas)) << "inflated word " << word << " of record at " << start;
            ++variants;
        }
    }
    EXPECT_GT(variants, 4000);
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
