/*
 * Formats a file's time stamp as the locale's short date, followed by a time built here.
 * FromLocale() reads the hour style, separator, leading zero and AM/PM placement from the locale's
 * long time format. FileStampText() then applies them, rounding seconds down to even and leaving
 * out a time of exactly midnight.
 */
#include "list/FileStampText.h"

#include <QRegularExpression>

namespace tabulo {

namespace {

// The format's letters outside quoted literals, so "h 'Uhr'" does not count as a designator.
QString UnquotedLetters(const QString& format)
{
    // Each character becomes one character, with quotes and quoted text turned to spaces, so an
    // index into the result is the same index in format.
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            out += u' ';
            continue;
        }
        out += quoted ? QChar(u' ') : c;
    }
    return out;
}

} // namespace

StampFormat StampFormat::FromLocale(const QLocale& locale)
{
    StampFormat f;
    f.locale = locale;
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    if (!date.isEmpty())
        f.dateFormat = date;

    // On "h:mm:ss AP" the hour is at 0 and the designator at 8. That gives twelveHour true,
    // designatorFirst false, no leading zero, afterHour 1, minute 2 and the separator ":".
    const QString time = UnquotedLetters(locale.timeFormat(QLocale::LongFormat));
    const qsizetype hour = time.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hour < 0)
        return f; // no usable long time format: keep the defaults
    const qsizetype designator = time.indexOf(QRegularExpression(QStringLiteral("[aA]")));
    // Only a lower-case h together with a designator gives twelve hours; "HH:mm AP" stays at 24.
    f.twelveHour = designator >= 0 && time.at(hour) == u'h';
    f.designatorFirst = f.twelveHour && designator < hour;
    f.hourLeadingZero = hour + 1 < time.size() && time.at(hour + 1) == time.at(hour);

    qsizetype afterHour = hour;
    while (afterHour < time.size() && time.at(afterHour) == time.at(hour))
        ++afterHour;
    const qsizetype minute = time.indexOf(u'm', afterHour);
    if (minute > afterHour) {
        // The separator is cut from the original format, which the equal lengths allow. Spaces
        // around it are trimmed unless it is only spaces.
        const QString sep = locale.timeFormat(QLocale::LongFormat).mid(afterHour, minute - afterHour);
        if (!sep.trimmed().isEmpty())
            f.timeSeparator = sep.trimmed();
        else if (!sep.isEmpty())
            f.timeSeparator = sep;
    }
    if (!locale.amText().isEmpty())
        f.am = locale.amText();
    if (!locale.pmText().isEmpty())
        f.pm = locale.pmText();
    return f;
}

QString FileStampText(const QDateTime& stamp, const StampFormat& format)
{
    if (!stamp.isValid())
        return QString();
    const QDateTime local = stamp.toLocalTime();
    const QTime exact = local.time();
    // Odd seconds drop to the even one below: 10:15:37 shows as 10:15:36, and 00:00:01 counts as
    // midnight.
    const QTime reduced(exact.hour(), exact.minute(), exact.second() - exact.second() % 2);

    QString text = format.locale.toString(local.date(), format.dateFormat);
    if (reduced == QTime(0, 0, 0))
        return text;

    int hour = reduced.hour();
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    if (format.twelveHour)
        hour = hour % 12 == 0 ? 12 : hour % 12;
    QString time = format.hourLeadingZero ? QStringLiteral("%1").arg(hour, 2, 10, QChar(u'0')) : QString::number(hour);
    time += format.timeSeparator + QStringLiteral("%1").arg(reduced.minute(), 2, 10, QChar(u'0')) + format.timeSeparator
        + QStringLiteral("%1").arg(reduced.second(), 2, 10, QChar(u'0'));
    if (format.twelveHour) {
        const QString& designator = reduced.hour() < 12 ? format.am : format.pm;
        time = format.designatorFirst ? designator + u' ' + time : time + u' ' + designator;
    }
    return text + u' ' + time;
}

} // namespace tabulo
