#pragma once

#include <QChar>
#include <QString>

#include <stdexcept>

namespace tabulo {

// The error of a text that is not a number: "'<text>' is not a valid floating point value".
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& text);
    // The whole text that was rejected, blanks included.
    QString text() const { return text_; }

private:
    QString text_;
};

// Turns a text into a number by the regional decimal separator: optional leading spaces, an
// optional sign, digits with an optional fraction, an optional exponent ("E" or "e"),
// optional trailing spaces. Tabs are not blanks and thousands separators are not accepted.
// Computed in extended precision (long double, 64-bit mantissa on x86-64). Throws
// ConversionError for anything else, and when the value overflows.
long double ParseDecimal(const QString& text);

// The decimal separator ParseDecimal uses now.
QChar DecimalSeparator();
// Reads it again from QLocale::system(); call at start-up and on every QEvent::LocaleChange.
// A locale that gives no single-character separator gives ".".
void ReadDecimalSeparator();
// Sets it directly, for callers (and tests) that know the separator without a locale.
void SetDecimalSeparator(QChar separator);

} // namespace tabulo
