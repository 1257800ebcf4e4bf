#pragma once

// The metafile fixtures of tests/fixtures/emf and their playback, shared by the tests that
// compare our pictures with LibreOffice's.

#include "platform/Metafile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace tabulo::test {

inline QByteArray emfFixture(const QString& name)
{
    QFile f(QDir(QStringLiteral(TABULO_EMF_FIXTURES)).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// LibreOffice's own rendering of <stem>.emf under the tests' fonts; under another set
// (TABULO_TEST_FONT_SET names it, "urw" for the set with ghostscript's faces) its rendering
// under that set, where it differs and is kept as <stem>.<set>.ref.png.
inline QImage emfReference(const QString& stem)
{
    const QDir fixtures(QStringLiteral(TABULO_EMF_FIXTURES));
    const QString set = qEnvironmentVariable("TABULO_TEST_FONT_SET");
    if (!set.isEmpty() && fixtures.exists(stem + u'.' + set + ".ref.png"))
        return QImage(fixtures.filePath(stem + u'.' + set + ".ref.png"));
    return QImage(fixtures.filePath(stem + ".ref.png"));
}

// Our playback of the metafile onto white, its frame stretched to `size`.
inline QImage playAt(const QByteArray& emf, QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    const Metafile m = Metafile::fromEmf(emf);
    QPainter p(&img);
    m.play(p, QRect(QPoint(0, 0), size));
    return img;
}

} // namespace tabulo::test
