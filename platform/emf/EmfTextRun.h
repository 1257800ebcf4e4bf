#pragma once

// A text run's letters as the text renderer's files share them: code points with the code
// units they cover, the classes of letters that decide how a run is drawn, and the run
// measured in its own face.

#include <QString>
#include <QVector>

namespace tabulo::emf {

struct TextRun;

namespace text {

struct CodePoint {
    char32_t value = 0;
    int firstUnit = 0;
    int unitCount = 1;
};

// A run's letters in its own face: each letter's glyph (0 where the face has none, or
// where the letter draws nothing) and its advance along the baseline and rise above it, in
// target pixels.
struct Letters {
    QVector<CodePoint> cps;
    QVector<quint32> glyphs;
    QVector<bool> fallback; // visible letters the face lacks
    QVector<double> advance, rise;
    double total = 0; // the advances' sum
};

// Code points with the code units they cover (advances are given per code unit); glyph
// indices and Latin-1 bytes are one each.
QVector<CodePoint> codePointsOf(const TextRun& run);

// The code points [from, to) as UTF-16.
QString textOf(const QVector<CodePoint>& cps, int from, int to);

// The code point at i of text, and how many code units it takes.
char32_t codePointAt(const QString& text, int i, int* units);

bool isControl(char32_t c);

// Marks and the joiners, which belong with the letter before them.
bool isMark(char32_t c);

// Whether a run reads right to left throughout: letters of right-to-left scripts, marks,
// spaces and punctuation, with no left-to-right letter and no digit (whose order and
// spacing follow other rules).
bool wordsOnlyRightToLeft(const QVector<CodePoint>& cps);

// Whether a run is laid out right to left: so the record says, or, without the flag, its
// first strong letter is of a right-to-left script.
bool readsRightToLeft(const TextRun& run, const QVector<CodePoint>& cps);

// Whether a run holds letters that join or run right to left, which lose their shapes
// placed letter by letter.
bool needsShaping(const TextRun& run, const QVector<CodePoint>& cps);

} // namespace text

} // namespace tabulo::emf
