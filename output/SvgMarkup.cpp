/*
 * Spells numbers, transforms, colours and text as bytes for the SVG writer's markup. appendNumber
 * is the shared core: number() and the offsets in matrixText() both go through it, and
 * paintDeclarations() builds on colourText() and number(). appendEscaped() first keeps only the
 * characters XML 1.0 allows, then escapes them.
 */
#include "output/SvgMarkup.h"

#include <QColor>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tabulo::svg {

void appendNumber(QByteArray& out, double v)
{
    if (!std::isfinite(v))
        v = 0;
    // Rounds to hundredths, for example 3.14159 to 3.14; -0.001 rounds to -0, which the check
    // below writes as 0 so no "-0" appears.
    const double rounded = std::round(v * 100) / 100;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded == 0 ? 0.0 : rounded,
                                      std::chars_format::fixed, 2);
    const char* end = result.ptr;
    const char* dot = std::find(static_cast<const char*>(buffer), end, '.');
    // Trailing zeros and then a bare dot are cut, so "2.50" becomes "2.5" and "3.00" becomes "3".
    if (dot != end) {
        while (end > dot && (end[-1] == '0'))
            --end;
        if (end[-1] == '.')
            --end;
    }
    out.append(buffer, int(end - buffer));
}

QByteArray number(double v)
{
    QByteArray out;
    appendNumber(out, v);
    return out;
}

QByteArray matrixText(const QTransform& t)
{
    QByteArray out = "matrix(";
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22()})
        out += QByteArray::number(std::isfinite(v) ? v : 0.0, 'g', 6) + " ";
    appendNumber(out, t.dx());
    out += ' ';
    appendNumber(out, t.dy());
    return out + ")";
}

QByteArray colourText(const QColor& c)
{
    char buffer[8];
    // QColor's components are 0..255, so each takes two hex digits, and the 8-byte buffer holds
    // the seven characters plus the terminator.
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.red(), c.green(), c.blue());
    return QByteArray(buffer, 7);
}

QByteArray paintDeclarations(const char* property, const QColor& colour, double alpha)
{
    QByteArray out = property + QByteArray(":") + colourText(colour);
    if (alpha < 1)
        out += ";" + QByteArray(property) + "-opacity:" + number(std::clamp(alpha, 0.0, 1.0));
    return out;
}

void appendEscaped(QByteArray& out, const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A well-formed surrogate pair is kept whole; a lone surrogate falls through and is
        // dropped below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept.append(c);
            kept.append(text.at(++i));
            continue;
        }
        const char16_t u = c.unicode();
        // Control characters other than tab, line feed and carriage return are dropped, as are
        // U+FFFE and U+FFFF.
        if (c.isSurrogate() || (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            continue;
        kept.append(c);
    }
    // toHtmlEscaped covers <, >, & and the double quote; the apostrophe is also replaced, so the
    // text can sit in an attribute quoted either way.
    out.append(kept.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")).toUtf8());
}

} // namespace tabulo::svg
