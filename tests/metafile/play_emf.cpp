// A development tool beside the fixture tests: plays a metafile onto white at a size, as the
// fidelity tests do, and writes the picture, to look at it beside the office's reference.
//
//   play_emf FILE.emf WIDTH HEIGHT OUT.png

#include "tests/metafile/EmfFixtures.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: play_emf FILE.emf WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "play_emf: cannot read %s\n", argv[1]);
        return 1;
    }
    const QSize size(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt());
    if (size.isEmpty()) {
        std::fprintf(stderr, "play_emf: give a width and a height in pixels\n");
        return 2;
    }
    if (!tabulo::test::playAt(file.readAll(), size).save(QString::fromLocal8Bit(argv[4]))) {
        std::fprintf(stderr, "play_emf: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
