#include "convert/SafeFileName.h"

#include <QRegularExpression>

namespace tabulo {

namespace {

bool refused(char32_t c)
{
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
        return true;
    switch (c) {
    case U'/':
    case U'\\':
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'|':
    case U'?':
    case U'*': return true;
    default: return false;
    }
}

bool reservedByWindows(const QString& name)
{
    // The device names count with any extension ("con.txt"), in any case, and with spaces
    // before the dot.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9]) *(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

// The longest start of the name whose UTF-8 takes at most `bytes` bytes, ending between two
// code points.
QString cutToBytes(const QString& name, qsizetype bytes)
{
    QString cut;
    qsizetype used = 0;
    for (const char32_t c : name.toUcs4()) {
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        cut += QString::fromUcs4(&c, 1);
    }
    return cut;
}

} // namespace

QString SafeFileNamePart(const QString& name)
{
    QString safe;
    safe.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        // A lone surrogate half cannot be written as UTF-8 at all.
        if (refused(c) || (c >= 0xd800 && c <= 0xdfff))
            safe += u'_';
        else
            safe += QString::fromUcs4(&c, 1);
    }
    safe = cutToBytes(safe, kMaxSafeNameBytes);
    // Windows drops trailing dots and spaces, so two names differing only there would meet.
    qsizetype end = safe.size();
    while (end > 0 && (safe[end - 1] == u'.' || safe[end - 1] == u' '))
        --end;
    if (end < safe.size())
        safe = safe.left(end) + QString(safe.size() - end, u'_');
    if (safe.isEmpty())
        return QStringLiteral("_");
    if (reservedByWindows(safe))
        safe = cutToBytes(safe, kMaxSafeNameBytes - 1) + u'_';
    return safe;
}

} // namespace tabulo
