// Plays every <name>.emf of a folder into an image the size of <name>.ref.png (LibreOffice's
// own playback of the same bytes) and prints the SSIM of each, their mean and the worst.
// Exits 1 when the mean falls below --mean or any picture below --min.
//
//   emf_fidelity [--mean 0.98] [--min 0.95] [--out DIR] FOLDER
//
// With --out it writes <name>.ours.png and <name>.pair.png (reference above, ours below).

#include "platform/Metafile.h"
#include "tests/metafile/ImageCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // references of wide sheets at full size pass Qt's default 128 MB decoding limit
    QImageReader::setAllocationLimit(0);
    double minMean = 0.98, minEach = 0.95;
    QString folder, out, only;
    QRect crop; // with --crop X,Y,W,H the pair shows that part, four times enlarged
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--mean" && i + 1 < args.size())
            minMean = args[++i].toDouble();
        else if (args[i] == "--min" && i + 1 < args.size())
            minEach = args[++i].toDouble();
        else if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == "--only" && i + 1 < args.size())
            only = args[++i];
        else if (args[i] == "--crop" && i + 1 < args.size()) {
            const QStringList v = args[++i].split(',');
            if (v.size() == 4)
                crop = QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
        } else
            folder = args[i];
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: emf_fidelity [--mean M] [--min M] [--out DIR] FOLDER\n");
        return 2;
    }
    QDir dir(folder);
    const QStringList emfs = dir.entryList({"*.emf"}, QDir::Files, QDir::Name);
    double sum = 0, worst = 1;
    int count = 0, failed = 0;
    QString worstName;
    for (const QString& name : emfs) {
        const QString stem = name.chopped(4);
        if (!only.isEmpty() && !stem.contains(only))
            continue;
        const QImage ref(dir.filePath(stem + ".ref.png"));
        if (ref.isNull())
            continue;
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QImage ours(ref.size(), QImage::Format_RGB32);
        ours.fill(Qt::white);
        QElapsedTimer timer;
        timer.start();
        try {
            const tabulo::Metafile m = tabulo::Metafile::fromEmf(f.readAll());
            QPainter p(&ours);
            m.play(p, QRect(QPoint(0, 0), ref.size()));
        } catch (const std::exception& e) {
            std::printf("%-48s error: %s\n", qPrintable(stem), e.what());
            ++failed;
            continue;
        }
        const qint64 ms = timer.elapsed();
        const double s = tabulo::test::ssim(ref, ours);
        std::printf("%-48s %6dx%-6d %8.4f %6lld ms\n", qPrintable(stem), ref.width(), ref.height(), s,
                    static_cast<long long>(ms));
        std::fflush(stdout);
        sum += s;
        ++count;
        if (s < worst) {
            worst = s;
            worstName = stem;
        }
        if (s < minEach)
            ++failed;
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            ours.save(QDir(out).filePath(stem + ".ours.png"));
            if (qint64(ref.width()) * ref.height() < 8'000'000) {
                QImage top = tabulo::test::colourChannels(ref), bottom = ours;
                if (crop.isValid()) {
                    top = top.copy(crop).scaled(crop.size() * 4);
                    bottom = bottom.copy(crop).scaled(crop.size() * 4);
                }
                QImage pair(top.width(), top.height() * 2 + 4, QImage::Format_RGB32);
                pair.fill(Qt::red);
                QPainter p(&pair);
                p.drawImage(0, 0, top);
                p.drawImage(0, top.height() + 4, bottom);
                p.end();
                pair.save(QDir(out).filePath(stem + ".pair.png"));
            }
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no <name>.emf with <name>.ref.png in %s\n", qPrintable(folder));
        return 2;
    }
    const double mean = sum / count;
    std::printf("pictures %d  mean SSIM %.4f  worst %.4f (%s)\n", count, mean, worst, qPrintable(worstName));
    return (mean < minMean || failed > 0) ? 1 : 0;
}
