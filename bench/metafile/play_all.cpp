// Plays every metafile of the given folders a fixed number of times, into an image of its
// nominal size, and nothing else (no reference read, no comparison): a whole process whose
// time is the player's, for comparing two builds side by side.
//
//   play_all TIMES FOLDER...
//
// Metafiles larger than four megapixels are left out: filling and drawing their area, not
// the records, takes their time.

#include "platform/Metafile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: play_all TIMES FOLDER...\n");
        return 2;
    }
    const int times = std::atoi(argv[1]);
    int played = 0;
    for (int a = 2; a < argc; ++a) {
        const QDir dir(QString::fromLocal8Bit(argv[a]));
        for (const QString& name : dir.entryList({QStringLiteral("*.emf")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const tabulo::Metafile metafile = tabulo::Metafile::fromEmf(file.readAll());
            const QSize size(metafile.width(), metafile.height());
            if (size.isEmpty() || qint64(size.width()) * size.height() > 4'000'000)
                continue;
            QImage image(size, QImage::Format_RGB32);
            for (int i = 0; i < times; ++i) {
                image.fill(Qt::white);
                QPainter painter(&image);
                metafile.play(painter, QRect(QPoint(0, 0), size));
            }
            ++played;
        }
    }
    std::printf("%d metafiles played %d times each\n", played, times);
    return played > 0 ? 0 : 1;
}
