#include "resources/Artwork.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QMimeDatabase>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace tabulo::artwork;

struct BmpHeader {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    int compression = -1;
    std::uint32_t alphaMask = 0;
};

std::uint32_t le(const QByteArray& b, int at, int size)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | std::uint8_t(b[at + i]);
    return v;
}

// Reads the header as it is stored, since QImage reports 24-bit files as 32-bit images.
BmpHeader readBmpHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = file.readAll();
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return {};
    BmpHeader h;
    const std::uint32_t headerSize = le(b, 14, 4);
    h.width = int(le(b, 18, 4));
    h.height = int(le(b, 22, 4));
    h.bitCount = int(le(b, 28, 2));
    h.compression = int(le(b, 30, 4));
    if (headerSize >= 108 && b.size() >= 14 + 56)
        h.alphaMask = le(b, 14 + 52, 4);
    return h;
}

QImage load(const QString& path)
{
    QImage image(path);
    return image.convertToFormat(QImage::Format_ARGB32);
}

struct BitmapCase {
    QString path;
    int width, height, bitCount;
};

const BitmapCase kBitmaps[] = {
    {kImageTop, 799, 37, 24},
    {kImageM, 101, 93, 24},
    {kImageBk, 19, 16, 24},
    {kImage9, 4, 15, 24},
    {kImage10, 4, 15, 24},
    {kImage2, 700, 38, 24},
    {kImage3, 700, 73, 24},
    {kSettingsBackground, 4, 33, 24},
    {toolbarGlyph("SpeedButton3"), 32, 32, 32},
    {toolbarGlyph("SpeedButton4"), 32, 32, 32},
    {toolbarGlyph("SpeedButton20"), 32, 32, 32},
    {toolbarGlyph("SpeedButton5"), 32, 32, 24},
    {toolbarGlyph("SpeedButton6"), 32, 32, 32},
    {toolbarGlyph("SpeedButton10"), 32, 32, 32},
    {toolbarGlyph("SpeedButton11"), 32, 32, 24},
    {toolbarGlyph("SpeedButton2"), 10, 10, 32},
    {toolbarGlyph("SpeedButton1"), 32, 32, 32},
    {toolbarGlyph("SpeedButton13"), 32, 32, 32},
    {toolbarGlyph("SpeedButton14"), 32, 32, 32},
    {kSettingsFolder, 24, 24, 32},
};

TEST(Resources, EveryBitmapIsUncompressedWithItsSizeAndDepth)
{
    for (const BitmapCase& c : kBitmaps) {
        SCOPED_TRACE(c.path.toStdString());
        const BmpHeader h = readBmpHeader(c.path);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height); // positive: rows stored bottom-up
        EXPECT_EQ(h.bitCount, c.bitCount);
        // 24-bit plain RGB; 32-bit with bit-field masks, which carry the alpha channel.
        EXPECT_EQ(h.compression, c.bitCount == 24 ? 0 : 3);
        if (c.bitCount == 32) {
            EXPECT_EQ(h.alphaMask, 0xFF000000u);
        }

        const QImage image(c.path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
        EXPECT_EQ(image.hasAlphaChannel(), c.bitCount == 32);
    }
}

TEST(Resources, BorderStripsHaveTheirColumnColoursOnEveryRow)
{
    const struct {
        QString path;
        QRgb columns[4];
    } strips[] = {
        {kImage9, {qRgb(79, 20, 57), qRgb(152, 97, 135), qRgb(102, 44, 83), qRgb(118, 62, 100)}},
        {kImage10, {qRgb(54, 15, 39), qRgb(40, 7, 27), qRgb(90, 36, 71), qRgb(24, 1, 12)}},
    };
    for (const auto& s : strips) {
        SCOPED_TRACE(s.path.toStdString());
        const QImage image = load(s.path);
        ASSERT_EQ(image.size(), QSize(4, 15));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(image.pixel(x, y), s.columns[x]) << "at " << x << "," << y;
    }
}

// Mean and spread of a picture's colours against a target colour.
struct ColourSpread {
    double mean[3] = {0, 0, 0};
    int maxDeviation = 0;
    int distinct = 0;
};

ColourSpread spread(const QImage& image, QColor target)
{
    ColourSpread s;
    QSet<QRgb> colours;
    const int t[3] = {target.red(), target.green(), target.blue()};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
            for (int i = 0; i < 3; ++i) {
                s.mean[i] += c[i];
                s.maxDeviation = std::max(s.maxDeviation, std::abs(c[i] - t[i]));
            }
            colours.insert(p);
        }
    }
    for (double& m : s.mean)
        m /= double(image.width()) * image.height();
    s.distinct = int(colours.size());
    return s;
}

TEST(Resources, ListTextureIsAFinePurpleGrainAroundItsColour)
{
    const QImage texture = load(kImageBk);
    ASSERT_EQ(texture.size(), QSize(19, 16));
    const ColourSpread s = spread(texture, QColor(138, 82, 121));
    EXPECT_NEAR(s.mean[0], 138, 3.0);
    EXPECT_NEAR(s.mean[1], 82, 3.0);
    EXPECT_NEAR(s.mean[2], 121, 3.0);
    // Stretched about 38 times over the list, a coarser grain would show as blocks, and
    // yellow text needs the purple to stay dark enough.
    EXPECT_LE(s.maxDeviation, 8);
    EXPECT_GE(s.distinct, 5) << "a grain, not a flat fill";
}

TEST(Resources, SettingsBackgroundIsNearlyUniformTeal)
{
    const ColourSpread s = spread(load(kSettingsBackground), QColor(13, 172, 141));
    EXPECT_LE(s.maxDeviation, 10);
}

TEST(Resources, TitleStripStretchesWithoutASeam)
{
    // The bar is composed from columns 0-199, column 200 stretched, and the last 200
    // columns (from 599): the columns that meet must match on every row the bar shows.
    const QImage strip = load(kImageTop);
    for (int y = 0; y < 35; ++y) {
        EXPECT_EQ(strip.pixel(199, y), strip.pixel(200, y)) << "row " << y;
        EXPECT_EQ(strip.pixel(200, y), strip.pixel(599, y)) << "row " << y;
    }
    // Rounded top corners at both ends; the rounding ends within the first rows.
    for (int x : {0, 798}) {
        EXPECT_NE(strip.pixel(x, 0), strip.pixel(400, 0));
    }
    EXPECT_EQ(strip.pixel(798, 8), strip.pixel(400, 8));
}

TEST(Resources, CaptionCellsSitOnTheTitleStrip)
{
    const QImage strip = load(kImageTop);
    const QImage cells = load(kImageM);
    const int columns[] = {0, 25, 50, 76};
    // The rest cells of minimise, maximise and close are drawn into the strip where the
    // buttons are placed: 87, 62 and 37 pixels from the right edge, 3 from the top.
    for (int i = 0; i < 3; ++i) {
        const int left = strip.width() - 87 + 25 * i;
        EXPECT_EQ(strip.copy(left, 3, 25, 31), cells.copy(columns[i], 0, 25, 31)) << "button " << i;
    }
    // Every cell, hover and pressed and the restore column included, paints its outer
    // columns exactly as the bar it covers, so no cell shows an edge on the bar.
    const int plainBar = strip.width() - 150;
    for (int row = 0; row < 3; ++row) {
        for (int column : columns) {
            for (int y = 0; y < 31; ++y) {
                const QRgb bar = strip.pixel(plainBar, 3 + y);
                EXPECT_EQ(cells.pixel(column, row * 31 + y), bar) << column << "," << row << "," << y;
                EXPECT_EQ(cells.pixel(column + 24, row * 31 + y), bar) << column << "," << row << "," << y;
            }
        }
    }
}

TEST(Resources, CaptionCellRowsAreOrangeBlueGreen)
{
    const QImage cells = load(kImageM);
    enum Channel { Red, Green, Blue };
    const Channel dominant[3] = {Red, Blue, Green}; // rest orange, hover blue, pressed green
    for (int row = 0; row < 3; ++row) {
        for (int column : {0, 25, 50, 76}) {
            // A point on the button's body, left of its white glyph.
            const QColor c = QColor::fromRgb(cells.pixel(column + 6, row * 31 + 17));
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
            const int v[3] = {c.red(), c.green(), c.blue()};
            for (int other = 0; other < 3; ++other) {
                if (other != dominant[row]) {
                    EXPECT_GT(v[dominant[row]], v[other] + 40);
                }
            }
        }
    }
}

TEST(Resources, GlyphsAreKeyedByTheirBottomLeftPixel)
{
    for (const BitmapCase& c : kBitmaps) {
        if (!c.path.startsWith(QLatin1String(":/glyphs/")) && c.path != kSettingsFolder)
            continue;
        SCOPED_TRACE(c.path.toStdString());
        const QImage file = load(c.path);
        const QImage glyph = loadGlyph(c.path);
        ASSERT_EQ(glyph.size(), file.size());
        const QRgb key = file.pixel(0, file.height() - 1) & RGB_MASK;
        int opaque = 0;
        for (int y = 0; y < glyph.height(); ++y) {
            for (int x = 0; x < glyph.width(); ++x) {
                const bool keyed = (file.pixel(x, y) & RGB_MASK) == key;
                // With alpha, a reader keying on the colour and one reading the alpha
                // must see the same shape.
                if (c.bitCount == 32) {
                    EXPECT_EQ(keyed, qAlpha(file.pixel(x, y)) == 0) << x << "," << y;
                }
                EXPECT_EQ(keyed, qAlpha(glyph.pixel(x, y)) == 0) << x << "," << y;
                opaque += qAlpha(glyph.pixel(x, y)) >= 128;
            }
        }
        // Something is drawn, and the glyph does not fill its square.
        EXPECT_GT(opaque, glyph.width() * glyph.height() / 10);
        EXPECT_EQ(qAlpha(glyph.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(glyph.pixel(glyph.width() - 1, 0)), 0);
    }
}

TEST(Resources, KeyedGlyphClearsEveryPixelOfTheKeyColour)
{
    // The key colour also inside the picture (top right) and one pixel with the key's
    // colour but a different alpha, which still counts as the key.
    QImage fixture(3, 2, QImage::Format_ARGB32);
    fixture.setPixel(0, 0, qRgb(10, 20, 30));
    fixture.setPixel(1, 0, qRgb(255, 0, 255));
    fixture.setPixel(2, 0, qRgba(255, 0, 0, 128));
    fixture.setPixel(0, 1, qRgb(255, 0, 0));
    fixture.setPixel(1, 1, qRgb(254, 0, 0));
    fixture.setPixel(2, 1, qRgb(255, 0, 0));
    const QImage keyed = keyedGlyph(fixture);
    EXPECT_EQ(keyed.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(keyed.pixel(1, 0), qRgb(255, 0, 255));
    EXPECT_EQ(qAlpha(keyed.pixel(2, 0)), 0);
    EXPECT_EQ(qAlpha(keyed.pixel(0, 1)), 0);
    EXPECT_EQ(keyed.pixel(1, 1), qRgb(254, 0, 0));
    EXPECT_EQ(qAlpha(keyed.pixel(2, 1)), 0);

    EXPECT_TRUE(keyedGlyph(QImage()).isNull());
    EXPECT_TRUE(loadGlyph(QStringLiteral(":/glyphs/NoSuchButton.bmp")).isNull());
}

TEST(Resources, FormatArrowIsRedAndPointsDown)
{
    const QImage arrow = loadGlyph(toolbarGlyph("SpeedButton2"));
    ASSERT_EQ(arrow.size(), QSize(10, 10));
    // Wider near the top than near the tip.
    auto width = [&](int y) {
        int n = 0;
        for (int x = 0; x < arrow.width(); ++x)
            n += qAlpha(arrow.pixel(x, y)) > 128;
        return n;
    };
    EXPECT_GT(width(3), width(6));
    EXPECT_GT(width(6), 0);
    const QColor body = QColor::fromRgb(arrow.pixel(5, 4));
    EXPECT_GT(body.red(), 180);
    EXPECT_LT(body.green(), 80);
    EXPECT_LT(body.blue(), 80);
}

TEST(Resources, ApplicationIconAtBothSizes)
{
    for (const auto& [path, size] : {std::pair{kIcon16, 16}, std::pair{kIcon32, 32}}) {
        SCOPED_TRACE(path.toStdString());
        const QImage icon(path);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel());
        const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(argb.pixel(0, 0)), 0) << "rounded corner";
        EXPECT_EQ(qAlpha(argb.pixel(size / 2, size / 2)), 255);
    }
}

QMap<QString, QString> desktopEntry()
{
    QMap<QString, QString> entry;
    QFile file(QStringLiteral(TABULO_RESOURCES_DIR "/tabulo.desktop"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        const int eq = line.indexOf(QLatin1Char('='));
        if (inEntry && eq > 0)
            entry.insert(line.left(eq), line.mid(eq + 1));
    }
    return entry;
}

TEST(DesktopEntry, StartsTabuloWithTheFilesAndOffersItForEveryWorkbookType)
{
    const QMap<QString, QString> entry = desktopEntry();
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_EQ(entry.value("Type"), "Application");
    EXPECT_EQ(entry.value("Name"), "Tabulo");
    EXPECT_EQ(entry.value("Exec"), "tabulo %F");
    EXPECT_EQ(entry.value("Icon"), "tabulo");

    // Each of the five extensions must resolve, in the system's MIME database, to a type
    // the entry lists; a misspelt type would silently drop Tabulo from "Open With".
    const QStringList listed = entry.value("MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QMimeDatabase mime;
    for (const char* extension : {"xls", "xlsx", "xlsm", "xlsb", "xlam"}) {
        SCOPED_TRACE(extension);
        const QMimeType type = mime.mimeTypeForFile(QStringLiteral("Book.") + QLatin1String(extension),
                                                    QMimeDatabase::MatchExtension);
        ASSERT_TRUE(type.isValid());
        EXPECT_TRUE(listed.contains(type.name())) << type.name().toStdString();
    }
    for (const QString& name : listed)
        EXPECT_TRUE(mime.mimeTypeForName(name).isValid()) << name.toStdString();
}

TEST(Manual, SitsNextToTheBuiltProgram)
{
    // Help opens tabulo.html from the executable's folder in the build tree, so the copy
    // there must be the current manual.
    QFile source(QStringLiteral(TABULO_RESOURCES_DIR "/tabulo.html"));
    QFile built(QStringLiteral(TABULO_APP_BINARY_DIR "/tabulo.html"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << built.fileName().toStdString();
    const QByteArray text = source.readAll();
    EXPECT_EQ(built.readAll(), text);
    EXPECT_TRUE(text.contains("<title>Tabulo 2.6"));
}

} // namespace
