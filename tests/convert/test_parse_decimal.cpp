#include "convert/ParseDecimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using tabulo::ConversionError;
using tabulo::ParseDecimal;
using tabulo::SetDecimalSeparator;

namespace {

struct Case {
    const char* text;
    char separator;
    std::optional<long double> value; // nullopt: must be rejected
};

class ParseDecimalTest : public ::testing::Test {
protected:
    void TearDown() override { SetDecimalSeparator(u'.'); }
};

TEST_F(ParseDecimalTest, AcceptsAndRejectsByTheRules)
{
    const Case cases[] = {
        {"100", '.', 100.0L},
        {"  50  ", '.', 50.0L},
        {"+30", '.', 30.0L},
        {"-12.5", '.', -12.5L},
        {"12.", '.', 12.0L},
        {".5", '.', 0.5L},
        {".", '.', 0.0L},
        {"-.", '.', 0.0L},
        {".e7", '.', 0.0L},
        {"1e2", '.', 100.0L},
        {"1E+2", '.', 100.0L},
        {"25e-1", '.', 2.5L},
        {"7e", '.', 7.0L},
        {"7e-", '.', 7.0L},
        {"7e ", '.', 7.0L},
        {"1e0000000000000000000000000000002", '.', 100.0L},
        {"0.000", '.', 0.0L},
        {"12,5", ',', 12.5L},
        {"0,75e2", ',', 75.0L},
        {",", ',', 0.0L},
        // The separator of another locale is just a stray character.
        {"12.5", ',', std::nullopt},
        {"12,5", '.', std::nullopt},
        {"1,000", '.', std::nullopt},
        {"", '.', std::nullopt},
        {"   ", '.', std::nullopt},
        {"+", '.', std::nullopt},
        {"-", '.', std::nullopt},
        {"e5", '.', std::nullopt},
        {"\t5", '.', std::nullopt},
        {"5\t", '.', std::nullopt},
        {"5 0", '.', std::nullopt},
        {"+-5", '.', std::nullopt},
        {"1e2.5", '.', std::nullopt},
        {"1e--2", '.', std::nullopt},
        {"0x10", '.', std::nullopt},
        {"abc", '.', std::nullopt},
        {"1..2", '.', std::nullopt},
        {"１２", '.', std::nullopt}, // full-width digits are not decimal digits here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetDecimalSeparator(QChar(c.separator));
        const QString text = QString::fromUtf8(c.text);
        if (c.value) {
            long double got = 0;
            ASSERT_NO_THROW(got = ParseDecimal(text));
            EXPECT_EQ(got, *c.value);
        } else {
            EXPECT_THROW(ParseDecimal(text), ConversionError);
        }
    }
}

TEST_F(ParseDecimalTest, MessageQuotesTheWholeTextBlanksIncluded)
{
    try {
        ParseDecimal(QStringLiteral(" ab c "));
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "' ab c ' is not a valid floating point value");
        EXPECT_EQ(e.text(), QStringLiteral(" ab c "));
    }
}

TEST_F(ParseDecimalTest, ComputesInExtendedPrecision)
{
    // Beyond double's range but within the extended range.
    const long double big = ParseDecimal(QStringLiteral("1e400"));
    EXPECT_TRUE(std::isfinite(big));
    EXPECT_NEAR(static_cast<double>(std::log10(big)), 400.0, 1e-12);
    // A 19-digit integer is exact with a 64-bit mantissa but not with double's 53 bits.
    EXPECT_EQ(ParseDecimal(QStringLiteral("9007199254740993")), 9007199254740993.0L);
    // Negative exponents divide, so 127.5 comes out exact and halves stay halves.
    EXPECT_EQ(ParseDecimal(QStringLiteral("1275e-1")), 127.5L);
    EXPECT_EQ(ParseDecimal(QStringLiteral("0.5")), 0.5L);
}

TEST_F(ParseDecimalTest, OverflowAndRunawayExponentsFail)
{
    // Beyond the extended range, by exponent or by digits.
    EXPECT_THROW(ParseDecimal(QStringLiteral("1e4999")), ConversionError);
    EXPECT_THROW(ParseDecimal(QStringLiteral("-1e4999")), ConversionError);
    EXPECT_THROW(ParseDecimal(QStringLiteral("1") + QString(5000, u'0')), ConversionError);
    // A long run of exponent digits: reading stops at magnitude 500, the rest is left over.
    EXPECT_THROW(ParseDecimal(QStringLiteral("1e") + QString(500, u'9')), ConversionError);
    EXPECT_THROW(ParseDecimal(QStringLiteral("1e-") + QString(500, u'9')), ConversionError);
    EXPECT_THROW(ParseDecimal(QStringLiteral("1e5000")), ConversionError);
    // Exactly at the stop the exponent is read whole: 1e500 fits the extended range.
    const long double atStop = ParseDecimal(QStringLiteral("1e500"));
    EXPECT_TRUE(std::isfinite(atStop));
    EXPECT_GT(atStop, 1e499L);
    const long double tiny = ParseDecimal(QStringLiteral("1e-500"));
    EXPECT_GT(tiny, 0.0L);
    EXPECT_LT(tiny, 1e-499L);
    // Many fraction digits of zero and a huge negative power give zero, not an error.
    EXPECT_EQ(ParseDecimal(QStringLiteral("0.") + QString(6000, u'0')), 0.0L);
}

} // namespace
