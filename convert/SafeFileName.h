#pragma once

#include <QString>

namespace tabulo {

// The most bytes, in UTF-8, a worksheet's name takes in a file name: with a workbook's name
// and an extension beside it the whole stays under the 255 bytes Linux and macOS allow.
inline constexpr int kMaxSafeNameBytes = 200;

// A worksheet's name made fit to be part of a file name on Linux, Windows and macOS alike:
// separators, characters Windows refuses (< > : " | ? *) and control characters become "_";
// trailing dots and spaces (which Windows drops) too; a name Windows reserves for a device
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension) gets a "_" after it;
// an empty name becomes "_"; and the result is cut, at a character's end, to at most
// kMaxSafeNameBytes bytes of UTF-8. Letters of every script and emoji stay as they are.
QString SafeFileNamePart(const QString& name);

} // namespace tabulo
