// Prints, for every worksheet of the given workbooks, how far the copied picture's painted
// pixels reach compared with its frame: a picture that stops short of the range shows up here.
#include "platform/Clipboard.h"
#include "platform/Metafile.h"
#include "server/CalcSession.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace tabulo;

int main(int argc, char** argv)
{
    // The offscreen platform has to be chosen before QGuiApplication is built, so the probe needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    CalcSession session{ServerOptions{}};
    session.start();
    Clipboard clipboard;
    // Each argument is a workbook path; one that fails to open is reported and skipped, and the
    // rest go on.
    for (int a = 1; a < argc; ++a) {
        int book = -1;
        try {
            book = session.openWorkbook(QString::fromLocal8Bit(argv[a]));
        } catch (const std::exception& e) {
            std::printf("%s\tnot opened: %s\n", argv[a], e.what());
            continue;
        }
        for (int s = 0; s < session.sheetCount(book); ++s) {
            session.activateSheet(book, s);
            const CellRange r = session.usedRange(book, s);
            const RangeSize size = session.rangeSize(book, r);
            session.select(book, r);
            session.copySelection(book, clipboard);
            const QByteArray emf = clipboard.data(ClipboardEnhancedMetafile);
            const Metafile mf = Metafile::fromEmf(emf);
            // Keep the image small but with enough pixels along both axes to see a cut.
            const int w = std::clamp(size.width / 50, 50, 3000), h = std::clamp(size.height / 50, 50, 30000);
            QImage img(w, h, QImage::Format_RGB32);
            img.fill(Qt::white);
            {
                QPainter p(&img);
                mf.play(p, QRect(0, 0, w, h));
            }
            int lastRow = -1, lastCol = -1;
            // lastRow ends as the lowest row holding any non-white pixel and lastCol as the
            // rightmost such column over all rows.
            for (int y = 0; y < h; ++y) {
                const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = 0; x < w; ++x)
                    if ((line[x] & 0xffffff) != 0xffffff) {
                        lastRow = y;
                        lastCol = std::max(lastCol, x);
                    }
            }
            // The reach is scaled back to 1/100 mm: with w 420, width 21000 and lastCol 209, x is
            // 210*21000/420 = 10500, printed as 50%.
            std::printf(
                "%s\t%s\trows=%d cols=%d\t%dx%d\tbytes=%lld\tdrawn to x=%d y=%d (of %dx%d px) = %.0f%% x %.0f%%\n",
                argv[a], qPrintable(session.sheetName(book, s)), r.lastRow - r.firstRow + 1,
                r.lastColumn - r.firstColumn + 1, size.width, size.height, (long long)emf.size(),
                (lastCol + 1) * size.width / w, (int)((lastRow + 1) * (long long)size.height / h), w, h,
                100.0 * (lastCol + 1) / w, 100.0 * (lastRow + 1) / h);
            std::fflush(stdout);
            // Only for pictures taller than 500000 (5 m); the play rectangle is shifted up by y0
            // and down by 200 px so the requested height lands in the middle of the 400 px strip.
            if (getenv("PROBE_CROP") && size.height > 500000) {
                // A window of the picture at 1 px = 0.1 mm around a given height (1/100 mm).
                const int y0 = atoi(getenv("PROBE_CROP")) / 10;
                QImage crop(size.width / 10, 400, QImage::Format_RGB32);
                crop.fill(Qt::white);
                QPainter p(&crop);
                mf.play(p, QRect(0, -y0 + 200, size.width / 10, size.height / 10));
                p.end();
                crop.save(QDir::temp().filePath(QStringLiteral("probe/crop.png")));
            }
            // The image and the raw metafile are written under the sheet's name in a probe folder
            // of the temp directory.
            if (getenv("PROBE_SAVE")) {
                img.save(QDir::temp().filePath(QStringLiteral("probe/%1.png").arg(session.sheetName(book, s))));
                QFile f(QDir::temp().filePath(QStringLiteral("probe/%1.emf").arg(session.sheetName(book, s))));
                if (f.open(QIODevice::WriteOnly))
                    f.write(emf);
            }
        }
        session.closeWorkbook(book);
    }
    session.quit();
}
