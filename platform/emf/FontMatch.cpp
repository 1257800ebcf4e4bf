/*
 * Asks fontconfig which installed family or face draws a named face and style, which face to use
 * for characters a face lacks, and whether any installed font covers a character. Each public
 * function keeps its answers for the process's life in a table under a mutex, so fontconfig is
 * asked once per key; installedFamilyFor has its own table, the others share FallbackTables.
 * Patterns from patternFor get fontconfig's configured and default substitutions before they are
 * matched or sorted, and describe turns a chosen pattern into an InstalledFace.
 */
#include "platform/emf/FontMatch.h"

#include <QHash>
#include <QMutex>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace tabulo::emf {

namespace {

// Gives the family of fontconfig's one best match; if the pattern cannot be made or nothing
// matches, the asked name comes back unchanged.
QString askFontconfig(const QString& face)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return face;
    const QByteArray name = face.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    // Matching needs these substitutions first, or aliases and default properties would not be
    // applied.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString family = face;
    FcChar8* matched = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched)
        family = QString::fromUtf8(reinterpret_cast<const char*>(matched));
    // The family string points into match, so it is copied into family before match is destroyed.
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

using FontSet = std::shared_ptr<FcFontSet>;

// fontconfig's whole list for a face and style, best first, untrimmed: a face that adds no
// new characters to the ones before it may still be the first to hold some character.
// A pattern for the named face and style, before fontconfig's substitutions.
FcPattern* patternFor(const QString& face, int weight, bool italic)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return nullptr;
    // An empty face asks for fontconfig's default sans family, as installedFamilyFor does.
    const QByteArray name = (face.isEmpty() ? QStringLiteral("sans-serif") : face).toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // The weight is clamped to OpenType's 1 to 1000 before conversion to fontconfig's scale: 0
    // becomes 1, 1200 becomes 1000.
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(std::clamp(weight, 1, 1000)));
    return pattern;
}

// fontconfig's whole list for a face and style, best first.
FontSet sortedFacesFor(const QString& face, int weight, bool italic)
{
    FcPattern* pattern = patternFor(face, weight, italic);
    if (!pattern)
        return {};
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    // The sort's own patterns stay in the set; the set is destroyed with FcFontSetDestroy when the
    // last FontSet holding it goes.
    FcPatternDestroy(pattern);
    if (!set)
        return {};
    return FontSet(set, FcFontSetDestroy);
}

bool covers(FcPattern* font, char32_t c)
{
    FcCharSet* charset = nullptr;
    // A font whose pattern carries no charset counts as not covering the character.
    return FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch && charset
        && FcCharSetHasChar(charset, FcChar32(c));
}

InstalledFace describe(FcPattern* font)
{
    InstalledFace face;
    FcChar8* family = nullptr;
    // Without a family the face stays default, which isValid reports invalid; absent weight, width
    // or slant below keep the defaults 400, 100 and upright.
    if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch || !family)
        return face;
    face.family = QString::fromUtf8(reinterpret_cast<const char*>(family));
    double weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetDouble(font, FC_WEIGHT, 0, &weight) == FcResultMatch)
        face.weight = int(FcWeightToOpenTypeDouble(weight));
    int width = FC_WIDTH_NORMAL;
    if (FcPatternGetInteger(font, FC_WIDTH, 0, &width) == FcResultMatch)
        face.stretch = width;
    int slant = FC_SLANT_ROMAN;
    if (FcPatternGetInteger(font, FC_SLANT, 0, &slant) == FcResultMatch)
        face.italic = slant != FC_SLANT_ROMAN;
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch && file)
        face.file = QString::fromUtf8(reinterpret_cast<const char*>(file));
    FcPatternGetInteger(font, FC_INDEX, 0, &face.index);
    return face;
}

struct FallbackTables {
    // Guards all three tables.
    QMutex mutex;
    QHash<QString, FontSet> sorted;        // by face and style
    // Keyed by the style key followed by each letter in hex, in the order given.
    QHash<QString, InstalledFace> answers; // by face, style and letters
    QHash<char32_t, bool> coveredAnywhere;
};

FallbackTables& tables()
{
    // A function-local static, built on first use.
    static FallbackTables t;
    return t;
}

QString styleKey(const QString& face, int weight, bool italic)
{
    // E.g. " Serif " at 700 italic gives "Serif|700|1"; keys are exact, so 699 and 700 are asked
    // apart.
    return QStringLiteral("%1|%2|%3").arg(face.trimmed()).arg(weight).arg(int(italic));
}

// The sorted list for a face and style, kept; the caller holds the tables' lock.
const FontSet& sortedFaces(FallbackTables& t, const QString& face, int weight, bool italic)
{
    const QString style = styleKey(face, weight, italic);
    auto set = t.sorted.find(style);
    if (set == t.sorted.end())
        set = t.sorted.insert(style, sortedFacesFor(face.trimmed(), weight, italic));
    return *set;
}

} // namespace

QString installedFamilyFor(const QString& face)
{
    static QMutex mutex;
    static QHash<QString, QString> known;
    // Trimmed, so " Serif" and "Serif" share one answer.
    const QString key = face.trimmed();
    QMutexLocker lock(&mutex);
    auto it = known.constFind(key);
    if (it != known.constEnd())
        return *it;
    // fontconfig's own default stands for a face the metafile does not name
    const QString family = askFontconfig(key.isEmpty() ? QStringLiteral("sans-serif") : key);
    known.insert(key, family);
    return family;
}

InstalledFace fallbackFaceFor(const QString& face, int weight, bool italic, const QVector<char32_t>& letters)
{
    // No letters: an invalid face, not kept.
    if (letters.isEmpty())
        return {};
    FallbackTables& t = tables();
    QString key = styleKey(face, weight, italic);
    // E.g. letters 0x5D0 and 0x5D1 append "|5d0|5d1"; the same letters in another order or
    // repeated make another key.
    for (char32_t c : letters)
        key += QLatin1Char('|') + QString::number(uint(c), 16);
    QMutexLocker lock(&t.mutex);
    auto known = t.answers.constFind(key);
    if (known != t.answers.constEnd())
        return *known;
    InstalledFace found;
    FcPattern* pattern = patternFor(face.trimmed(), weight, italic);
    FcCharSet* charset = FcCharSetCreate();
    // If the pattern or charset cannot be made, found stays invalid and that answer is kept all
    // the same.
    if (pattern && charset) {
        for (char32_t c : letters)
            FcCharSetAddChar(charset, FcChar32(c));
        FcPatternAddCharSet(pattern, FC_CHARSET, charset);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
            // Best first, the first font holding at least one letter wins: with letters A and B
            // and a list of F1 (neither) then F2 (B only), F2 is chosen. A winner describe finds
            // no family for stays invalid and the walk goes on.
            for (int i = 0; i < set->nfont && !found.isValid(); ++i) {
                bool holdsOne = false;
                for (char32_t c : letters)
                    holdsOne = holdsOne || covers(set->fonts[i], c);
                if (holdsOne)
                    found = describe(set->fonts[i]);
            }
            FcFontSetDestroy(set);
        }
    }
    if (charset)
        FcCharSetDestroy(charset);
    if (pattern)
        FcPatternDestroy(pattern);
    // Invalid answers are kept as well, so a miss is not asked again.
    t.answers.insert(key, found);
    return found;
}

InstalledFace firstFaceFor(const QString& face, int weight, bool italic)
{
    FallbackTables& t = tables();
    QMutexLocker lock(&t.mutex);
    const FontSet& set = sortedFaces(t, face, weight, italic);
    // A failed sort or an empty list gives an invalid face.
    return set && set->nfont > 0 ? describe(set->fonts[0]) : InstalledFace{};
}

bool someFaceCovers(char32_t c)
{
    FallbackTables& t = tables();
    QMutexLocker lock(&t.mutex);
    auto known = t.coveredAnywhere.constFind(c);
    if (known != t.coveredAnywhere.constEnd())
        return *known;
    bool found = false;
    // A plain list with no substitutions: any installed font whose charset holds c counts, and
    // only the family is asked for since only the count is read.
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* charset = FcCharSetCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (pattern && charset && objects) {
        FcCharSetAddChar(charset, FcChar32(c));
        FcPatternAddCharSet(pattern, FC_CHARSET, charset);
        if (FcFontSet* list = FcFontList(nullptr, pattern, objects)) {
            found = list->nfont > 0;
            FcFontSetDestroy(list);
        }
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (charset)
        FcCharSetDestroy(charset);
    if (pattern)
        FcPatternDestroy(pattern);
    t.coveredAnywhere.insert(c, found);
    return found;
}

} // namespace tabulo::emf
