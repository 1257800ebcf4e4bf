#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tabulo {

// What the time columns take from the user's regional settings: the short date format and
// the parts of the long time format (hour style, separator, AM/PM designator).
struct StampFormat {
    QLocale locale = QLocale::c();
    QString dateFormat = QStringLiteral("M/d/yy");
    QString timeSeparator = QStringLiteral(":");
    bool hourLeadingZero = false;
    bool twelveHour = true;
    bool designatorFirst = false;
    QString am = QStringLiteral("AM");
    QString pm = QStringLiteral("PM");

    // Read from the locale's short date and long time formats; any time-zone part of the
    // long format is left out, as the list shows local times only.
    static StampFormat FromLocale(const QLocale& locale);
};

// A file time as the list shows it: in local time, reduced to the two-second steps of the
// DOS date-time form (fractions dropped, odd seconds rounded down), the date in the short
// format, then, unless the reduced time is exactly midnight, one blank and the long time.
QString FileStampText(const QDateTime& stamp, const StampFormat& format);

} // namespace tabulo
