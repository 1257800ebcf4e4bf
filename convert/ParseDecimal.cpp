/*
 * Parses decimal text by hand against a process-wide separator, read from the system locale on
 * first use and later re-read or set; the atomic lets threads read it while another replaces it.
 * ParseDecimal gathers integer and fraction digits into one mantissa, counts the fraction digits,
 * and scales by ten to the exponent minus that count.
 */
#include "convert/ParseDecimal.h"

#include <QLocale>

#include <atomic>
#include <cmath>

namespace tabulo {

namespace {

QChar separatorFromSystem()
{
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 ? point.front() : QChar(u'.');
}

std::atomic<char16_t>& separatorStore()
{
    // A function-local static is initialised on the first call, so the locale is first read only
    // when the separator is first needed.
    static std::atomic<char16_t> store(separatorFromSystem().unicode());
    return store;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

ConversionError::ConversionError(const QString& text)
    : std::runtime_error(QStringLiteral("'%1' is not a valid floating point value").arg(text).toStdString()),
      text_(text)
{}

QChar DecimalSeparator()
{
    return QChar(separatorStore().load());
}

void ReadDecimalSeparator()
{
    separatorStore().store(separatorFromSystem().unicode());
}

void SetDecimalSeparator(QChar separator)
{
    separatorStore().store(separator.unicode());
}

long double ParseDecimal(const QString& text)
{
    const QChar separator = DecimalSeparator();
    const qsizetype size = text.size();
    qsizetype i = 0;
    // Past the end gives a null QChar, which is no digit, sign, blank or 'E', so every loop stops
    // there.
    auto at = [&](qsizetype k) { return k < size ? text.at(k) : QChar(); };

    while (at(i) == u' ')
        ++i;

    bool negative = false;
    if (at(i) == u'+' || at(i) == u'-') {
        negative = at(i) == u'-';
        ++i;
    }

    long double mantissa = 0;
    bool readSomething = false;
    long fractionDigits = 0;
    while (isDigit(at(i))) {
        mantissa = mantissa * 10 + (at(i).unicode() - u'0');
        readSomething = true;
        ++i;
    }
    if (at(i) == separator) {
        // The separator on its own counts as a number (zero).
        readSomething = true;
        ++i;
        while (isDigit(at(i))) {
            mantissa = mantissa * 10 + (at(i).unicode() - u'0');
            ++fractionDigits;
            ++i;
        }
    }
    if (!readSomething)
        throw ConversionError(text);

    long exponent = 0;
    if (at(i) == u'E' || at(i) == u'e') {
        ++i;
        bool negativeExponent = false;
        if (at(i) == u'+' || at(i) == u'-') {
            negativeExponent = at(i) == u'-';
            ++i;
        }
        // Reading stops once the magnitude reaches 500, so a runaway exponent cannot
        // overflow the counter; whatever digits follow are left over and rejected below.
        while (isDigit(at(i)) && exponent < 500) {
            exponent = exponent * 10 + (at(i).unicode() - u'0');
            ++i;
        }
        if (negativeExponent)
            exponent = -exponent;
    }

    while (at(i) == u' ')
        ++i;
    // Anything left over, such as a tab, a second separator or surplus exponent digits, rejects
    // the whole text.
    if (i != size)
        throw ConversionError(text);

    if (!std::isfinite(mantissa))
        throw ConversionError(text);
    // Example with separator ',': "1,5E2" gives mantissa 15, one fraction digit and exponent 2, so
    // power is 1 and the value 150.
    const long power = exponent - fractionDigits;
    long double value;
    // A zero mantissa gives 0 whatever the exponent, without calling pow.
    if (mantissa == 0)
        value = 0;
    else if (power >= 0)
        value = mantissa * std::pow(10.0L, static_cast<long double>(power));
    else
        value = mantissa / std::pow(10.0L, static_cast<long double>(-power));
    if (!std::isfinite(value))
        throw ConversionError(text);
    return negative ? -value : value;
}

} // namespace tabulo
