#pragma once

// A metafile played with the letters the player drew as boxes, shared by the tests that
// look for letters lost in fallback faces.

#include "platform/emf/EmfPlayer.h"
#include "platform/emf/FontMatch.h"

#include <QImage>
#include <QPainter>
#include <QStringList>

namespace tabulo::test {

// Our playback onto white, the frame stretched to `size`, with what the player met.
inline QImage playWithStats(const QByteArray& emf, QSize size, emf::PlaybackStats* stats)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    emf::EmfPlayer player(emf);
    {
        QPainter p(&img);
        player.play(p, QRectF(QPointF(0, 0), size));
    }
    *stats = player.stats();
    return img;
}

// "U+0627 in Calibri"
inline QString describeLetter(const emf::MissingLetter& m)
{
    return QStringLiteral("U+%1 in %2").arg(uint(m.character), 4, 16, QLatin1Char('0')).arg(m.face);
}

// The letters drawn as boxes although some installed face holds them (the office would have
// drawn them in that face), each once.
inline QStringList boxedThoughHeld(const emf::PlaybackStats& stats)
{
    QStringList boxed;
    for (const emf::MissingLetter& m : stats.missingLetters)
        if (emf::someFaceCovers(m.character))
            boxed << describeLetter(m);
    boxed.removeDuplicates();
    return boxed;
}

} // namespace tabulo::test
