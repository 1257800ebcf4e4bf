#include "platform/emf/EmfText.h"

#include "platform/emf/EmfTextFaces.h"
#include "platform/emf/EmfTextRun.h"

#include <algorithm>
#include <tuple>

namespace tabulo::emf {

using namespace text;

// A face that stands in for letters the run's face lacks, at the run's em; null when Qt
// cannot load it.
const TextRenderer::Resolved* TextRenderer::fallbackFace(const Font& f, const Resolved& own,
                                                         const QVector<char32_t>& letters)
{
    const int weight = weightOf(f);
    const InstalledFace face = fallbackFaceFor(f.face, weight, f.italic, letters);
    if (!face.isValid())
        return nullptr;
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(face.family)
                            .arg(face.weight)
                            .arg(face.stretch)
                            .arg(int(face.italic) | int(f.italic) << 1 | int(weight > 500) << 2)
                            .arg(qRound64(own.em * 64));
    auto it = fallbacks_.find(key);
    if (it == fallbacks_.end()) {
        bool embolden = weight > 500 && face.weight <= 500;
        const auto rawFor = [&](int asked) {
            QFont font(face.family);
            font.setWeight(QFont::Weight(std::clamp(asked, 1, 1000)));
            font.setItalic(face.italic);
            font.setStretch(face.stretch);
            font.setPixelSize(std::max(1, qRound(own.em)));
            return std::make_pair(font, QRawFont::fromFont(font));
        };
        const auto holdsOne = [&letters](const QRawFont& raw) {
            return raw.isValid()
                && std::any_of(letters.begin(), letters.end(), [&raw](char32_t c) { return raw.supportsCharacter(c); });
        };
        // A family with no bold at all is thickened by the font system just as the office
        // thickens it (the outline grown by the same rule); only a family whose bold lacks
        // the letters needs ours.
        auto [font, raw] = rawFor(embolden ? weight : face.weight);
        bool thickenedByQt = false;
        if (embolden && holdsOne(raw)) {
            embolden = false;
            thickenedByQt = true;
        } else if (embolden) {
            std::tie(font, raw) = rawFor(face.weight);
        }
        Resolved r;
        if (raw.isValid()) {
            raw.setPixelSize(own.em);
            if (!thickenedByQt)
                raw = asFontconfigTakesIt(raw, face);
            r = Resolved{font,
                         raw,
                         own.em,
                         TextShaper(raw, face.file, face.index),
                         f.italic && !face.italic ? kArtificialItalicSkew : 0.0,
                         embolden};
        }
        it = fallbacks_.insert(key, r);
    }
    return it->shaper.isValid() ? &*it : nullptr;
}

// The faces the office draws a run's letters with where its own face lacks them: one face
// asked for all of them, then another for those that one lacks, and so on.
QHash<char32_t, const TextRenderer::Resolved*> TextRenderer::fallbacksFor(const Font& f, const Resolved& own,
                                                                          const QString& text)
{
    constexpr int kMaxLevels = 8;
    QHash<char32_t, const Resolved*> faces;
    QVector<char32_t> missing;
    for (int i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = codePointAt(text, i, &units);
        if (!QChar::isSpace(c) && !isControl(c) && !own.raw.supportsCharacter(c) && !missing.contains(c))
            missing.push_back(c);
        i += units;
    }
    for (int level = 0; level < kMaxLevels && !missing.isEmpty(); ++level) {
        const Resolved* face = fallbackFace(f, own, missing);
        if (!face)
            break;
        QVector<char32_t> rest;
        for (char32_t c : missing) {
            if (face->raw.supportsCharacter(c))
                faces.insert(c, face);
            else
                rest.push_back(c);
        }
        if (rest.size() == missing.size())
            break;
        missing = rest;
    }
    return faces;
}

// The run cut where its letters change face: each letter in the run's own face when that
// holds it, else in the office's fallback for it. Spaces, marks and joiners stay with the
// letter before them where its face holds them, so that a word keeps one face and its
// shaping (measured: closer to the office's rendering than spaces in the run's own face).
QVector<TextRenderer::FaceSpan> TextRenderer::spansOf(const Font& f, const Resolved& own, const QString& text)
{
    const QHash<char32_t, const Resolved*> fallbacks = fallbacksFor(f, own, text);
    QVector<FaceSpan> spans;
    for (int i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = codePointAt(text, i, &units);
        const bool follows = QChar::isSpace(c) || isControl(c) || isMark(c);
        const Resolved* face = &own;
        if (follows && !spans.isEmpty() && spans.last().face->raw.supportsCharacter(c))
            face = spans.last().face;
        else
            face = fallbacks.value(c, &own);
        if (!spans.isEmpty() && spans.last().face == face)
            spans.last().to = i + units;
        else
            spans.push_back(FaceSpan{i, i + units, face});
        i += units;
    }
    return spans;
}

} // namespace tabulo::emf
