/*
 * Turns QPainterPath elements into SVG path data and recognises two cases the writer treats apart:
 * a path that is an axis-aligned rectangle, and an even-odd fill that SVG has to be told about.
 * pathData() walks the elements in order, tracking each subpath's start and its last point to
 * choose Z, H, V or L. A cubic consumes its two following data elements. subpathCount() counts
 * MoveTo elements for needsEvenOddRule().
 */
#include "output/SvgPaths.h"

#include "output/SvgMarkup.h"

#include <QPainterPath>

namespace tabulo::svg {

namespace {

int subpathCount(const QPainterPath& path)
{
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        count += path.elementAt(i).type == QPainterPath::MoveToElement ? 1 : 0;
    return count;
}

} // namespace

QByteArray pathData(const QPainterPath& path)
{
    QByteArray d;
    QPointF start, last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d.append('M');
            appendNumber(d, p.x());
            d.append(' ');
            appendNumber(d, p.y());
            start = last = p;
            break;
        case QPainterPath::LineToElement: {
            // A line back to the start that ends its subpath, either as the last element or before
            // a MoveTo, is what closeSubpath() produces, and it becomes Z. When last already
            // equals start, the line has zero length and is written as H instead.
            const bool closes = p == start && i > 0
                && (i + 1 == path.elementCount() || path.elementAt(i + 1).type == QPainterPath::MoveToElement);
            if (closes && last != start) {
                d.append('Z');
            } else if (number(p.y()) == number(last.y())) {
                d.append('H');
                appendNumber(d, p.x());
            } else if (number(p.x()) == number(last.x())) {
                d.append('V');
                appendNumber(d, p.y());
            } else {
                d.append('L');
                appendNumber(d, p.x());
                d.append(' ');
                appendNumber(d, p.y());
            }
            last = p;
            break;
        }
        case QPainterPath::CurveToElement: {
            // A curve without its two data elements cannot be written, so the data ends here.
            if (i + 2 >= path.elementCount())
                return d;
            const QPainterPath::Element c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
            d.append('C');
            for (const QPointF& q : {p, QPointF(c2.x, c2.y), QPointF(to.x, to.y)}) {
                appendNumber(d, q.x());
                d.append(' ');
                appendNumber(d, q.y());
                d.append(' ');
            }
            d.chop(1);
            last = QPointF(to.x, to.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement: break;
        }
    }
    return d;
}

// An axis-aligned rectangle the path is (moveTo and four lines back to the start), if it is one.
std::optional<QRectF> asRectangle(const QPainterPath& path)
{
    const int n = path.elementCount();
    // Four elements are a moveTo and three lines, with the fourth side left implicit; five
    // elements must end back on the start.
    if (n != 5 && n != 4)
        return std::nullopt;
    QPointF p[5];
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if ((i == 0) != (e.type == QPainterPath::MoveToElement) || (i > 0 && e.type != QPainterPath::LineToElement))
            return std::nullopt;
        p[i] = QPointF(e.x, e.y);
    }
    if (n == 5 && p[4] != p[0])
        return std::nullopt;
    // For example, (0,0), (10,0), (10,5), (0,5) goes horizontal first, and each side must be
    // exactly on an axis.
    const bool horizontalFirst = p[0].y() == p[1].y() && p[1].x() == p[2].x() && p[2].y() == p[3].y()
        && p[3].x() == p[0].x();
    const bool verticalFirst = p[0].x() == p[1].x() && p[1].y() == p[2].y() && p[2].x() == p[3].x()
        && p[3].y() == p[0].y();
    if (!horizontalFirst && !verticalFirst)
        return std::nullopt;
    // p[0] and p[2] are opposite corners; normalized() makes the size positive, so (10,5) to (0,0)
    // gives x 0, y 0, width 10, height 5.
    return QRectF(p[0], p[2]).normalized();
}

bool needsEvenOddRule(const QPainterPath& path)
{
    // Only an OddEvenFill path with more than one subpath is flagged.
    return path.fillRule() == Qt::OddEvenFill && subpathCount(path) > 1;
}

} // namespace tabulo::svg
