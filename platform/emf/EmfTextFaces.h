#pragma once

// What the text renderer's faces share: the run's own face (EmfTextFaces.cpp) and the faces
// that stand in for letters it lacks (EmfTextFallback.cpp).

#include "formats/EmfRecordTypes.h"
#include "platform/emf/EmfState.h"
#include "platform/emf/FontMatch.h"

#include <QRawFont>

#include <algorithm>

namespace tabulo::emf::text {

// The office's slant for an upright face standing in for an italic one: a third of a pixel
// per pixel above the baseline, as it draws it on screen.
inline constexpr double kArtificialItalicSkew = 1.0 / 3.0;

// A font's weight on the OpenType scale; a metafile's 0 means the face's default, regular.
inline int weightOf(const Font& f)
{
    return f.weight > 0 ? std::clamp(f.weight, 1, 1000) : int(emf::FW_NORMAL);
}

// The face fontconfig takes where Qt took another of the same name and style: with two
// versions of a family installed side by side (Liberation 1 and 2 both come along with the
// office), fontconfig, and so the office, takes the newer, Qt whichever it met first. A
// face inside a collection keeps Qt's choice (a raw font loads a file's first face only).
QRawFont asFontconfigTakesIt(const QRawFont& qtRaw, const InstalledFace& face);

} // namespace tabulo::emf::text
