#include "platform/emf/FontMatch.h"

#include <QHash>
#include <QMutex>

#include <fontconfig/fontconfig.h>

namespace tabulo::emf {

namespace {

QString askFontconfig(const QString& face)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return face;
    const QByteArray name = face.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString family = face;
    FcChar8* matched = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched)
        family = QString::fromUtf8(reinterpret_cast<const char*>(matched));
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

} // namespace

QString installedFamilyFor(const QString& face)
{
    static QMutex mutex;
    static QHash<QString, QString> known;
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

} // namespace tabulo::emf
