// The bitmap a copy places when the office offers no metafile, as the command line reads it;
// and every input that once crashed a fuzz target, replayed through the target's own calls.

#include "platform/ClipboardDib.h"
#include "platform/Metafile.h"
#include "tests/fuzz/FuzzEntries.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

using namespace tabulo;

namespace {

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    std::memcpy(b.data(), &v, 4);
    return b;
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    std::memcpy(b.data(), &v, 2);
    return b;
}

// A BITMAPINFOHEADER; a negative height runs top-down.
QByteArray infoHeader(int width, int height, int bits, quint32 compression, quint32 coloursUsed = 0)
{
    return le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(quint16(bits)) + le32(compression)
        + le32(0) + le32(0) + le32(0) + le32(coloursUsed) + le32(0);
}

TEST(ClipboardDib, DecodesWhatAnOfficeMayPlace)
{
    // 24 bits, bottom-up: the first row in the bytes is the picture's last.
    QByteArray rgb = infoHeader(2, 2, 24, 0);
    rgb += QByteArray::fromHex("0000ff"
                               "00ff00"
                               "0000")
        + QByteArray::fromHex("ff0000"
                              "ffffff"
                              "0000");
    // 8 bits with a 3-colour table, top-down.
    QByteArray indexed = infoHeader(3, -1, 8, 0, 3);
    indexed += QByteArray::fromHex("0000ff00"
                                   "ff000000"
                                   "00ff0000")
        + QByteArray::fromHex("00010200");
    // 32 bits with masks after the header (red in the low byte).
    QByteArray fields = infoHeader(1, 1, 32, 3) + le32(0xff) + le32(0xff00) + le32(0xff0000);
    fields += QByteArray::fromHex("10203000");
    // What Qt writes as a BMP file, without its 14-byte file header.
    QImage drawn(5, 3, QImage::Format_RGB32);
    drawn.fill(qRgb(12, 34, 56));
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(drawn.save(&buffer, "BMP"));

    struct Case {
        const char* name;
        QByteArray dib;
        QSize size;
        std::vector<std::pair<QPoint, QRgb>> pixels;
    };
    const Case cases[] = {
        {"24 bits",
         rgb,
         {2, 2},
         {{{0, 0}, qRgb(0, 0, 255)},
          {{1, 0}, qRgb(255, 255, 255)},
          {{0, 1}, qRgb(255, 0, 0)},
          {{1, 1}, qRgb(0, 255, 0)}}},
        {"8 bits", indexed, {3, 1}, {{{0, 0}, qRgb(255, 0, 0)}, {{1, 0}, qRgb(0, 0, 255)}, {{2, 0}, qRgb(0, 255, 0)}}},
        {"bit fields", fields, {1, 1}, {{{0, 0}, qRgb(0x10, 0x20, 0x30)}}},
        {"Qt's BMP", bmp.mid(14), {5, 3}, {{{4, 2}, qRgb(12, 34, 56)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = ImageFromClipboardDib(c.dib);
        ASSERT_EQ(image.size(), c.size);
        for (const auto& [point, colour] : c.pixels)
            EXPECT_EQ(image.pixel(point) & 0xffffff, colour & 0xffffff) << point.x() << "," << point.y();
    }
}

TEST(ClipboardDib, DamagedBitmapsAreRefused)
{
    const QByteArray good = infoHeader(2, 2, 24, 0) + QByteArray(16, '\x7f');
    const QByteArray cases[] = {
        {},
        good.left(20),                                              // inside the header
        le32(12) + le16(2) + le16(2) + le16(1) + le16(8),           // the old core header
        infoHeader(2, 2, 8, 0) + QByteArray(40, '\0'),              // ends inside its 256 colours
        infoHeader(2, 2, 8, 0, 0x40000000) + QByteArray(8, '\0'),   // a table larger than the bytes
        infoHeader(2, 2, 24, 0) + QByteArray(4, '\0'),              // pixels cut short
        infoHeader(0x10000, 0x10000, 32, 0) + QByteArray(16, '\0'), // billions of pixels claimed
    };
    for (const QByteArray& dib : cases) {
        SCOPED_TRACE(dib.toHex().toStdString());
        EXPECT_THROW(ImageFromClipboardDib(dib), MetafileError);
    }
    EXPECT_FALSE(ImageFromClipboardDib(good).isNull());
}

// Bytes that end before a field the decoder reads are the metafile's damage, told in its
// words: the byte reader's own error never reaches the caller.
TEST(ClipboardDib, BytesEndingBeforeAFieldAreReportedAsTruncated)
{
    const struct {
        QByteArray dib;
        const char* message;
    } cases[] = {
        {QByteArray(2, '\0'), "Metafile record is truncated (needs 4 bytes at offset 0 of 2)."},
        // RLE8 pixels that end on a delta escape, before the delta's two bytes.
        {infoHeader(2, 2, 8, 1, 1) + le32(0) + QByteArray::fromHex("0002"),
         "Metafile record is truncated (needs 1 bytes at offset 2 of 2)."},
    };
    for (const auto& c : cases) {
        try {
            ImageFromClipboardDib(c.dib);
            ADD_FAILURE() << "no error for " << c.dib.toHex().toStdString();
        } catch (const MetafileError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Every input kept from a fuzz target's crash: the same calls now refuse it cleanly.
TEST(FuzzCrashers, EachIsRefusedByTheCallsThatCrashedOnIt)
{
    const QDir fixtures(QStringLiteral(TABULO_FIXTURES_DIR "/fuzz"));
    int replayed = 0;
    for (const QString& target : fixtures.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir folder(fixtures.filePath(target));
        for (const QString& name : folder.entryList(QDir::Files)) {
            SCOPED_TRACE((target + u'/' + name).toStdString());
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (target == QLatin1String("clipboard-dib"))
                EXPECT_FALSE(fuzz::decodeClipboardDib(bytes));
            else if (target == QLatin1String("metafile"))
                EXPECT_FALSE(fuzz::playMetafile(bytes));
            else if (target == QLatin1String("sheet-kinds"))
                EXPECT_TRUE(fuzz::readWorkbookSheetKinds(bytes).empty());
            else
                ADD_FAILURE() << "no fuzz target is named " << target.toStdString();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "the crashers folder is empty or missing";
}

} // namespace
