// The SVG writer's spelling of values and paths: numbers to a hundredth without trailing
// zeros or a negative zero, text and attributes that any XML reader takes, path data with
// its short forms, and the shapes it writes as rectangles or with the even-odd rule.

#include "output/SvgMarkup.h"
#include "output/SvgPaths.h"

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QTransform>

#include <gtest/gtest.h>

#include <limits>

using namespace tabulo::svg;

namespace {

// Appends to an empty buffer, so the result holds only what appendEscaped writes for the text.
QByteArray escaped(const QString& text)
{
    QByteArray out;
    appendEscaped(out, text);
    return out;
}

// The cases cover rounding at the hundredth (1.234 to 1.23, 1.236 to 1.24), dropped trailing zeros
// (3.10 to 3.1), a whole million with no exponent, and NaN and infinity both written as 0.
TEST(SvgMarkup, NumbersToAHundredthWithoutSpareCharacters)
{
    const struct {
        double value;
        const char* written;
    } cases[] = {
        {0, "0"},
        {12, "12"},
        {12.5, "12.5"},
        {3.10, "3.1"},
        {1.234, "1.23"},
        {1.236, "1.24"},
        {-7.25, "-7.25"},
        {-0.004, "0"}, // rounds to zero: no "-0"
        {1e6, "1000000"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number(c.value), QByteArray(c.written)) << c.value;
        // The buffer already holds "x=", so appendNumber must add its digits after it and must
        // match the spelling that number returns.
        QByteArray appended = "x=";
        appendNumber(appended, c.value);
        EXPECT_EQ(appended, "x=" + QByteArray(c.written)) << c.value;
    }
}

// The four scale and shear entries keep six significant digits (0.1234567 becomes 0.123457), the
// two offsets keep hundredths (10.456 becomes 10.46), and an infinite entry is written as 0.
TEST(SvgMarkup, MatrixKeepsSixDigitsOfScaleAndHundredthsOfOffset)
{
    EXPECT_EQ(matrixText(QTransform(1, 0, 0, 1, 10.456, -3)), "matrix(1 0 0 1 10.46 -3)");
    EXPECT_EQ(matrixText(QTransform(0.1234567, 0, 0, 2, 0, 0)), "matrix(0.123457 0 0 2 0 0)");
    EXPECT_EQ(matrixText(QTransform(std::numeric_limits<double>::infinity(), 0, 0, 1, 0, 0)), "matrix(0 0 0 1 0 0)");
}

// An opacity of 1 adds no opacity declaration, 0.5 adds one named after the property, and -0.5 is
// clamped to 0.
TEST(SvgMarkup, ColoursAndTheirOpacity)
{
    EXPECT_EQ(colourText(QColor(0x12, 0xab, 0x0f)), "#12ab0f");
    EXPECT_EQ(paintDeclarations("fill", QColor(255, 0, 0), 1.0), "fill:#ff0000");
    EXPECT_EQ(paintDeclarations("stroke", QColor(0, 0, 255), 0.5), "stroke:#0000ff;stroke-opacity:0.5");
    EXPECT_EQ(paintDeclarations("fill", Qt::black, -0.5), "fill:#000000;fill-opacity:0");
}

TEST(SvgMarkup, TextEscapedAndCharactersXmlCannotCarryLeftOut)
{
    const struct {
        QString text;
        QByteArray written;
    } cases[] = {
        {QStringLiteral("a<b>&c"), "a&lt;b&gt;&amp;c"},
        {QStringLiteral("\"it's\""), "&quot;it&#39;s&quot;"},
        {QStringLiteral("tab\there\nline"), "tab\there\nline"},
        {QString(QChar(0x01)) + QStringLiteral("x") + QChar(0x1F), "x"},
        {QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF) + QStringLiteral("b"), "ab"},
        {QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), "ab"}, // lone high surrogate
        {QStringLiteral("a") + QChar(0xDC00), "a"},                        // lone low surrogate
        {QString::fromUcs4(U"\U0001F600"), "\xF0\x9F\x98\x80"},            // a pair is kept
        {QStringLiteral("\u00e9"), "\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escaped(c.text), c.written) << c.text.toStdString();
}

// addRect gives a move and four lines ending on the start, so the two horizontal sides become H,
// the vertical one V, and the last line becomes Z.
TEST(SvgPaths, PathDataUsesShortFormsAndClosesOnItsStart)
{
    QPainterPath box;
    box.addRect(QRectF(0, 0, 10, 5));
    EXPECT_EQ(pathData(box), "M0 0H10V5H0Z");

    // The second segment keeps x at 3, so it is written as V with only its y, while the first
    // needs a full L.
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(3, 4);
    line.lineTo(3, 4.5);
    EXPECT_EQ(pathData(line), "M0 0L3 4V4.5");

    // A cubic is written as C with its two control points and end point, in path order.
    QPainterPath curve;
    curve.moveTo(1.5, 0);
    curve.cubicTo(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(pathData(curve), "M1.5 0C1 2 3 4 5 6");

    // Back on the start but followed by more of the same subpath: a line, not a close.
    QPainterPath loop;
    loop.moveTo(0, 0);
    loop.lineTo(2, 2);
    loop.lineTo(0, 0);
    loop.lineTo(2, 0);
    EXPECT_EQ(pathData(loop), "M0 0L2 2L0 0H2");

    // An empty path gives empty data, not a lone move.
    EXPECT_EQ(pathData(QPainterPath()), "");
}

// The rectangle is found whichever corner the path starts on and whichever way it runs, and comes
// back with a positive width and height.
TEST(SvgPaths, RectanglesAreFoundOnlyAlongTheAxes)
{
    QPainterPath box;
    box.addRect(QRectF(2, 3, 4, 5));
    ASSERT_TRUE(asRectangle(box).has_value());
    EXPECT_EQ(*asRectangle(box), QRectF(2, 3, 4, 5));

    QPainterPath backwards; // drawn right to left and upwards, closed by the fourth line
    backwards.moveTo(6, 8);
    backwards.lineTo(6, 3);
    backwards.lineTo(2, 3);
    backwards.lineTo(2, 8);
    ASSERT_TRUE(asRectangle(backwards).has_value());
    EXPECT_EQ(*asRectangle(backwards), QRectF(2, 3, 4, 5));

    // A 30 degree rotation leaves four straight sides that are no longer along the axes, so no
    // rectangle is found.
    QPainterPath turned = QTransform().rotate(30).map(box);
    EXPECT_FALSE(asRectangle(turned).has_value());

    // Four points that end back on the start still make only three sides.
    QPainterPath triangle;
    triangle.moveTo(0, 0);
    triangle.lineTo(4, 0);
    triangle.lineTo(4, 4);
    triangle.lineTo(0, 0);
    EXPECT_FALSE(asRectangle(triangle).has_value());

    QPainterPath open; // the fifth point is not the start
    open.moveTo(0, 0);
    open.lineTo(4, 0);
    open.lineTo(4, 4);
    open.lineTo(0, 4);
    open.lineTo(0, 1);
    EXPECT_FALSE(asRectangle(open).has_value());

    // addEllipse builds the outline from curves, so it is not a rectangle even though it fills a
    // square.
    QPainterPath round;
    round.addEllipse(QRectF(0, 0, 4, 4));
    EXPECT_FALSE(asRectangle(round).has_value());
}

// Only the path holding two subpaths with the odd-even rule needs the rule written; a single
// subpath, or the winding rule, never does.
TEST(SvgPaths, EvenOddRuleWrittenOnlyWhereSubpathsCanOverlap)
{
    QPainterPath two;
    two.addRect(QRectF(0, 0, 10, 10));
    two.addRect(QRectF(2, 2, 4, 4));
    QPainterPath one;
    one.addRect(QRectF(0, 0, 10, 10));
    const struct {
        QPainterPath path;
        Qt::FillRule rule;
        bool written;
    } cases[] = {
        {two, Qt::OddEvenFill, true},
        {two, Qt::WindingFill, false},
        {one, Qt::OddEvenFill, false},
        {one, Qt::WindingFill, false},
    };
    // Each case is taken by value, so setFillRule changes a copy and the table's shared paths stay
    // as built.
    for (auto c : cases) {
        c.path.setFillRule(c.rule);
        EXPECT_EQ(needsEvenOddRule(c.path), c.written) << c.path.elementCount() << " " << int(c.rule);
    }
}

} // namespace
