#pragma once

#include <QString>
#include <QVector>

namespace tabulo::emf {

// The installed family that fontconfig draws a face with, as the office asks it when the
// face itself is not installed ("MS Sans Serif" comes out as DejaVu Sans, "Calibri" as
// Carlito). The metafile's advances were measured with that family, so pictures must be
// drawn with it too. Answers are kept for the process's life; an empty face gives the
// default sans family.
QString installedFamilyFor(const QString& face);

// One installed face as fontconfig lists it: its family and its own style, which may differ
// from the style a run asked for (DejaVu Sans Book standing in for an italic request).
struct InstalledFace {
    QString family;
    int weight = 400;    // OpenType scale, 100 to 900
    int stretch = 100;   // per cent of normal width
    bool italic = false; // italic or oblique
    QString file;        // the font file fontconfig took, and the face's index in it
    int index = 0;
    bool isValid() const { return !family.isEmpty(); }
};

// The face the office draws letters with when the run's own face lacks them: the first
// face of fontconfig's sorted list for the named face and style, the letters counted first
// (the face that holds the most of them, then the nearest to the named face), as the
// office's glyph fallback asks for one face for all the letters a run misses. The answer
// may hold only some of them: the office asks again for the rest. Invalid when no
// installed face holds any. Answers are kept for the process's life.
InstalledFace fallbackFaceFor(const QString& face, int weight, bool italic, const QVector<char32_t>& letters);

// The face fontconfig draws the named face and style with: the first of its sorted list.
// An upright face here for an italic request is one the office slants itself.
InstalledFace firstFaceFor(const QString& face, int weight, bool italic);

// Whether some installed face covers the character.
bool someFaceCovers(char32_t c);

} // namespace tabulo::emf
