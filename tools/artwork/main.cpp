// Draws every picture of the window's skin, its glyphs and the application icon, and
// writes them where the resource file expects them:
//
//   tabulo-artwork <resources folder> [contact sheet.png]
//
// The outputs are committed, so building Tabulo never needs this program.

#include "Artwork.h"
#include "BmpFile.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// One file to produce: its path under the resources folder, the picture, and the writer main picks
// for it. Bmp24 pictures are written without alpha, Bmp32 pictures are written with kKeyColour,
// and Png pictures go through QImage::save.
struct Output {
    QString path;
    QImage image;
    enum Kind { Bmp24, Bmp32, Png } kind;
};

// main calls this only for glyph outputs, before writing each one. The exception ends the whole
// run through main's catch with exit code 1, and files already written stay on disk.
void checkKeyed(const QString& path, const QImage& glyph)
{
    // The bottom-left pixel names the transparent colour, so it must be left empty.
    if (qAlpha(glyph.pixel(0, glyph.height() - 1)) != 0)
        throw std::runtime_error(path.toStdString() + ": bottom-left pixel is painted");
}

// Paints a mock frame at the top of a 1000 by 1600 grey canvas and tiles every output beneath it.
// It then crops the canvas to the height actually used.
QImage contactSheet(const std::vector<Output>& outputs)
{
    const QImage cells = artwork::captionCells();
    const QImage strip = artwork::titleStrip(cells);
    const int width = 1000;
    QImage sheet(width, 1600, QImage::Format_RGB32);
    int used = 0;
    sheet.fill(QColor(200, 200, 200));
    QPainter p(&sheet);

    // A mock of the frame at its designed width: title bar, toolbar, list, bottom bar.
    const int w = 724;
    // The title is 33 rows high but each slice is taken 35 rows high, so the strip's bottom two
    // rows fall off. It is built in three slices: the strip's first 200 columns, column 200
    // stretched over the middle, and the strip's last 200 columns. With w = 724 the middle runs
    // from 200 to 524.
    QImage title(w, 33, QImage::Format_RGB32);
    {
        QPainter t(&title);
        t.drawImage(QPoint(0, 0), strip, QRect(0, 0, 200, 35));
        t.drawImage(QRect(200, 0, w - 400, 35), strip, QRect(200, 0, 1, 35));
        t.drawImage(QPoint(w - 200, 0), strip, QRect(strip.width() - 200, 0, 200, 35));
        t.drawImage(QRect(10, 5, 16, 16), artwork::applicationIcon(16));
        QFont f(QStringLiteral("Liberation Sans"));
        f.setBold(true);
        f.setPointSize(12);
        t.setFont(f);
        t.setPen(Qt::white);
        t.drawText(QRect(34, 2, 200, 31), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tabulo 2.6"));
    }
    // The frame's vertical layout, measured from oy. The toolbar spans 33 to 106 and the list
    // block spans 106 to 487. Inside the list block, an 18-row header leaves 381 - 18 - 36 = 327
    // rows of texture, then a 36-row dark band runs from 451 to 487. The 17-row green band from
    // 487 to 504 meets the 471-row borders and the bottom bar at 504.
    const int ox = 10, oy = 10;
    p.drawImage(ox, oy, title);
    p.drawImage(QRect(ox, oy + 33, 4, 471), artwork::leftBorder());
    p.drawImage(QRect(ox + 720, oy + 33, 4, 471), artwork::rightBorder());
    p.drawImage(QRect(ox + 4, oy + 33, 716, 73), artwork::toolbarBackground());
    p.drawImage(QRect(ox + 4, oy + 106 + 18, 716, 381 - 18 - 36), artwork::listTexture());
    p.fillRect(QRect(ox + 4, oy + 106, 716, 18), QColor(220, 230, 244));
    p.fillRect(QRect(ox + 4, oy + 106 + 381 - 36, 716, 36), QColor(60, 60, 60));
    p.fillRect(QRect(ox + 4, oy + 106 + 381, 716, 17), QColor(0, 128, 0));
    p.drawImage(QRect(ox, oy + 504, w, 30), artwork::bottomBar());
    QFont small(QStringLiteral("Liberation Sans"));
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(Qt::black);
    p.drawText(QRect(ox + 8, oy + 106, 300, 18), Qt::AlignVCenter, QStringLiteral("Name        Path"));
    p.setPen(Qt::yellow);
    for (int i = 0; i < 4; ++i)
        p.drawText(QRect(ox + 24, oy + 126 + 17 * i, 600, 17), Qt::AlignVCenter,
                   QStringLiteral("Book%1.xlsx     /home/ann/Book%1.xlsx").arg(i + 1));
    QFont status = small;
    status.setBold(true);
    status.setPixelSize(13);
    p.setFont(status);
    p.drawText(ox + 348, oy + 504 + 6 + 13, QStringLiteral("Converting..."));

    struct Button {
        int left, width;
        const char* caption;
        QImage glyph;
    };
    // Left offsets are measured from the toolbar's inner edge at ox + 4. Widths are the button
    // widths the glyph and caption are centred in.
    const std::vector<Button> buttons = {
        {0, 49, "Add", artwork::glyphAdd()},           {48, 49, "Adds", artwork::glyphAddFolder()},
        {96, 49, "Remove", artwork::glyphRemove()},    {144, 65, "Removes", artwork::glyphRemoveAll()},
        {208, 49, "Check", artwork::glyphCheck()},     {264, 49, "Setting", artwork::glyphSetting()},
        {312, 57, "Convert", artwork::glyphConvert()}, {368, 9, "", artwork::glyphFormatArrow()},
        {384, 49, "Stop", artwork::glyphStop()},       {440, 49, "Help", artwork::glyphHelp()},
        {488, 49, "Home", artwork::glyphHome()},
    };
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(Qt::white);
    for (const Button& b : buttons) {
        const int bx = ox + 4 + b.left, by = oy + 33 + 8;
        const QImage& g = b.glyph;
        // Centring uses integer division: a 32-wide glyph on a 49-wide button starts (49 - 32) / 2
        // = 8 pixels in. A glyph exactly 10 pixels wide sits 24 rows down instead of 6.
        p.drawImage(bx + (b.width - g.width()) / 2, by + (g.width() == 10 ? 24 : 6), g);
        p.drawText(QRect(bx, by + 40, b.width, 14), Qt::AlignCenter, QString::fromLatin1(b.caption));
    }
    // The two one-pixel dividers fall in the gaps between buttons. The first sits between Check
    // (208 + 49 = 257) and Setting (264), the second between Stop (384 + 49 = 433) and Help (440).
    p.fillRect(QRect(ox + 4 + 260, oy + 33 + 16, 1, 35), QColor(70, 30, 60));
    p.fillRect(QRect(ox + 4 + 436, oy + 33 + 16, 1, 35), QColor(70, 30, 60));

    // Every output below the mock, the small ones enlarged 3 times, on the toolbar purple.
    int x = 10, y = 560, rowHeight = 0;
    for (const Output& o : outputs) {
        // Only pictures wider than 120 pixels stay at their own size. For example, a 32 by 32
        // glyph becomes a 96 by 96 cell.
        const int scale = o.image.width() > 120 ? 1 : 3;
        const QSize size = o.image.size() * scale;
        if (x + size.width() > width - 10) {
            x = 10;
            y += rowHeight + 8;
            rowHeight = 0;
        }
        p.fillRect(QRect(x, y, size.width(), size.height()), artwork::kToolbarPurple);
        p.drawImage(QRect(QPoint(x, y), size), o.image);
        x += size.width() + 8;
        rowHeight = std::max(rowHeight, size.height());
    }
    // With no outputs, y stays 560 and rowHeight stays 0, so the sheet is cut to 570 rows.
    used = y + rowHeight + 10;

    p.end();
    return sheet.copy(0, 0, width, used);
}

// The frame's busy corners at twice their size, to judge edges pixel by pixel.
QImage zoomSheet(const QImage& sheet)
{
    // This depends on contactSheet having drawn the mock at (10, 10). The first 110 rows cover the
    // title bar and the toolbar.
    const QImage mock = sheet.copy(10, 10, 724, 110);
    QImage zoom(980, 700, QImage::Format_RGB32);
    zoom.fill(QColor(200, 200, 200));
    QPainter p(&zoom);
    // There are three crops of the mock at twice their size: its left 480 columns, its right 240
    // columns, and the middle columns 360 to 589.
    p.drawImage(QRect(10, 10, 480 * 2, 110 * 2), mock, QRect(0, 0, 480, 110));
    p.drawImage(QRect(10, 240, 240 * 2, 100 * 2), mock, QRect(724 - 240, 0, 240, 100));
    p.drawImage(QRect(500, 240, 230 * 2, 100 * 2), mock, QRect(360, 0, 230, 100));
    // The icon as the title bar and a desktop show it, at 1, 2 and 6 times.
    const QImage icon16 = artwork::applicationIcon(16), icon32 = artwork::applicationIcon(32);
    p.fillRect(QRect(10, 450, 960, 240), QColor(60, 60, 70));
    p.drawImage(QPoint(20, 460), icon16);
    p.drawImage(QPoint(20, 490), icon32);
    p.drawImage(QRect(70, 460, 32, 32), icon16);
    p.drawImage(QRect(70, 500, 64, 64), icon32);
    p.drawImage(QRect(160, 460, 96, 96), icon16);
    p.drawImage(QRect(280, 460, 192, 192), icon32);

    // The settings dialog's client area: teal stretched, the folder on its button.
    const QRect dialog(500, 460, 425, 230);
    p.drawImage(dialog, artwork::settingsBackground());
    QFont bold(QStringLiteral("Liberation Sans"));
    bold.setPixelSize(11);
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(dialog.topLeft() + QPoint(64, 46), QStringLiteral("Quality & Size:"));
    p.drawText(dialog.topLeft() + QPoint(56, 110), QStringLiteral("Output Path"));
    p.fillRect(QRect(dialog.topLeft() + QPoint(64, 52), QSize(121, 21)), Qt::white);
    p.fillRect(QRect(dialog.topLeft() + QPoint(56, 116), QSize(249, 21)), Qt::white);
    p.drawImage(dialog.topLeft() + QPoint(328 + 4, 112 + 4), artwork::glyphBrowseFolder());
    p.setPen(QColor(120, 120, 120));
    p.drawRect(QRect(dialog.topLeft() + QPoint(328, 112), QSize(32, 32)));
    return zoom;
}

} // namespace

int main(int argc, char* argv[])
{
    // This must be set before QGuiApplication is constructed, so that painting and fonts work
    // without a display. It replaces any platform already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exit codes are 2 for wrong usage, 1 for any failure while drawing or writing, and 0
    // otherwise.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <resources folder> [contact sheet.png]\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    try {
        using artwork::flattenOnto;
        const QImage cells = artwork::captionCells();
        // Paths are relative to the folder given as the first argument. The list order is also the
        // tiling order on the contact sheet.
        const std::vector<Output> outputs = {
            {"skin/ImageTop.bmp", artwork::titleStrip(cells), Output::Bmp24},
            {"skin/ImageM.bmp", cells, Output::Bmp24},
            {"skin/ImageBk.bmp", artwork::listTexture(), Output::Bmp24},
            {"skin/Image9.bmp", artwork::leftBorder(), Output::Bmp24},
            {"skin/Image10.bmp", artwork::rightBorder(), Output::Bmp24},
            {"skin/Image2.bmp", artwork::bottomBar(), Output::Bmp24},
            {"skin/Image3.bmp", artwork::toolbarBackground(), Output::Bmp24},
            {"glyphs/SpeedButton3.bmp", artwork::glyphAdd(), Output::Bmp32},
            {"glyphs/SpeedButton4.bmp", artwork::glyphAddFolder(), Output::Bmp32},
            {"glyphs/SpeedButton20.bmp", artwork::glyphRemove(), Output::Bmp32},
            {"glyphs/SpeedButton5.bmp", artwork::glyphRemoveAll(), Output::Bmp24},
            {"glyphs/SpeedButton6.bmp", artwork::glyphCheck(), Output::Bmp32},
            {"glyphs/SpeedButton10.bmp", artwork::glyphSetting(), Output::Bmp32},
            {"glyphs/SpeedButton11.bmp", artwork::glyphConvert(), Output::Bmp24},
            {"glyphs/SpeedButton2.bmp", artwork::glyphFormatArrow(), Output::Bmp32},
            {"glyphs/SpeedButton1.bmp", artwork::glyphStop(), Output::Bmp32},
            {"glyphs/SpeedButton13.bmp", artwork::glyphHelp(), Output::Bmp32},
            {"glyphs/SpeedButton14.bmp", artwork::glyphHome(), Output::Bmp32},
            {"settings/Image1.bmp", artwork::settingsBackground(), Output::Bmp24},
            {"settings/SpeedButton1.bmp", artwork::glyphBrowseFolder(), Output::Bmp32},
            {"icons/tabulo-16.png", artwork::applicationIcon(16), Output::Png},
            {"icons/tabulo-32.png", artwork::applicationIcon(32), Output::Png},
        };
        for (const Output& o : outputs) {
            const QString path = root.filePath(o.path);
            // The parent folder (skin, glyphs, settings or icons) is created first, so the writers
            // below never meet a missing directory.
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Glyphs are everything under glyphs/ plus settings/SpeedButton1.bmp. The suffix test
            // also matches glyphs/SpeedButton1.bmp, which the prefix test already covers.
            const bool glyph = o.path.startsWith(QLatin1String("glyphs/"))
                || o.path.endsWith(QLatin1String("SpeedButton1.bmp"));
            if (glyph)
                checkKeyed(o.path, o.image);
            switch (o.kind) {
            case Output::Bmp24:
                // Only the 24-bit glyphs, SpeedButton5 and SpeedButton11, go through flattenOnto
                // with the toolbar purple. The skin strips and the settings background are written
                // as drawn.
                artwork::writeBmp24(glyph ? flattenOnto(o.image, artwork::kToolbarPurple) : o.image, path);
                break;
            case Output::Bmp32: artwork::writeBmp32(o.image, path, artwork::kKeyColour); break;
            case Output::Png:
                if (!o.image.save(path, "PNG"))
                    throw std::runtime_error("cannot write " + path.toStdString());
                break;
            }
        }
        // The contact sheet is written only when a second argument is given. Its companion name is
        // built by dropping a lower-case .png suffix: sheet.png and sheet both give
        // sheet-zoom.png, while sheet.PNG gives sheet.PNG-zoom.png.
        if (argc > 2) {
            const QString path = QString::fromLocal8Bit(argv[2]);
            const QImage sheet = contactSheet(outputs);
            QString zoomPath = path;
            if (zoomPath.endsWith(QLatin1String(".png")))
                zoomPath.chop(4);
            zoomPath += QLatin1String("-zoom.png");
            // Because of short-circuiting, the zoom sheet is drawn and saved only after the main
            // sheet saved successfully.
            if (!sheet.save(path, "PNG") || !zoomSheet(sheet).save(zoomPath, "PNG"))
                throw std::runtime_error("cannot write the contact sheet");
        }
    } catch (const std::exception& e) {
        // Messages from checkKeyed and the writers already name the file involved, so only the
        // tool's name is prefixed here.
        std::fprintf(stderr, "tabulo-artwork: %s\n", e.what());
        return 1;
    }
    return 0;
}
