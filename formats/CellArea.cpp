/*
 * Reads and writes cell ranges in A1 notation. ParseCellArea trims the text, refuses a sheet name
 * or more than two ends, and hands each end to parseCell, which turns letters and digits into a
 * column and row counted from 0. ParseCellAreaList drops any "sheet!" prefix from each
 * comma-separated part and keeps only the parts that parse. ColumnLetters and CellAreaText turn
 * the numbers back into text. An error message is written only when the caller passes a string for
 * it.
 */
#include "formats/CellArea.h"

#include <QStringList>

namespace tabulo {

namespace {

struct CellPosition {
    int column = 0;
    int row = 0;
};

// One cell: letters, then digits, each perhaps after a "$".
std::optional<CellPosition> parseCell(QStringView text, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<CellPosition> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    qsizetype i = 0;
    if (i < text.size() && text[i] == u'$')
        ++i;
    // Counted in 64 bits and stopped early: "ZZZZZZZZZZZZ" must not wrap round to a small column.
    qint64 column = 0;
    const qsizetype lettersStart = i;
    // Only ASCII letters count, since the arithmetic below maps each letter through its distance
    // from 'A'.
    for (; i < text.size() && text[i].isLetter() && text[i].unicode() < 128; ++i) {
        // Letters count in base 26 with A as 1: "AB" gives 1*26+2 = 28, which is stored as column
        // 27 at the end.
        column = column * 26 + (text[i].toUpper().unicode() - u'A' + 1);
        // Holding the count just past the limit makes the check below fail, and keeps the next
        // multiplication far from overflow.
        if (column > kLastColumn + 1)
            column = kLastColumn + 2;
    }
    const QStringView letters = text.mid(lettersStart, i - lettersStart);
    if (letters.isEmpty())
        return fail(QStringLiteral("'%1' is not a cell: it must start with a column's letters").arg(text));
    if (i < text.size() && text[i] == u'$')
        ++i;
    qint64 row = 0;
    const qsizetype digitsStart = i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        row = row * 10 + (text[i].unicode() - u'0');
        // Same bound as for columns, so a long run of digits stays outside the rows and cannot
        // wrap round.
        if (row > kLastRow + 1)
            row = kLastRow + 2;
    }
    // No digits at all, or anything after them (a space, a second "$"), means the text is not a
    // cell.
    if (i == digitsStart || i != text.size())
        return fail(QStringLiteral("'%1' is not a cell: a column's letters and a row's number, as B2").arg(text));
    if (column > kLastColumn + 1)
        return fail(QStringLiteral("column %1 is past the last column, %2").arg(letters.toString().toUpper(),
                                                                              ColumnLetters(kLastColumn)));
    // "A0" is refused here: rows in the text count from 1.
    if (row < 1 || row > kLastRow + 1)
        return fail(QStringLiteral("row %1 is outside rows 1 to %2").arg(text.mid(digitsStart)).arg(kLastRow + 1));
    return CellPosition{int(column - 1), int(row - 1)};
}

} // namespace

QString ColumnLetters(int column)
{
    QString name;
    // Shifting to 1-based makes the base 26 have no zero digit: column 27 gives c = 28, so 'B',
    // then c = 1, so 'A', giving "AB".
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        name.prepend(QChar(u'A' + (c - 1) % 26));
    return name;
}

std::optional<CellArea> ParseCellArea(const QString& text, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<CellArea> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fail(QStringLiteral("the range is empty"));
    if (trimmed.contains(u'!'))
        return fail(QStringLiteral("'%1' names a sheet: give cells only, as A1:H30; the same cells are taken on "
                                   "every chosen worksheet")
                        .arg(trimmed));
    const QStringList ends = trimmed.split(u':');
    if (ends.size() > 2)
        return fail(QStringLiteral("'%1' is not a range: two cells joined by ':', as A1:H30").arg(trimmed));
    const std::optional<CellPosition> first = parseCell(ends.front(), error);
    if (!first)
        return std::nullopt;
    // One cell alone gives an area whose first and last cell are the same.
    const std::optional<CellPosition> last = ends.size() == 2 ? parseCell(ends.back(), error) : first;
    if (!last)
        return std::nullopt;
    // The suggested range swaps the corners into order: "C3:A1" suggests "A1:C3".
    if (last->column < first->column || last->row < first->row)
        return fail(QStringLiteral("in '%1' the first cell must be above and left of the last, as in %2")
                        .arg(trimmed,
                             CellAreaText({std::min(first->column, last->column), std::min(first->row, last->row),
                                           std::max(first->column, last->column), std::max(first->row, last->row)})));
    return CellArea{first->column, first->row, last->column, last->row};
}

std::vector<CellArea> ParseCellAreaList(const QString& text)
{
    std::vector<CellArea> areas;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        // With no "!", lastIndexOf gives -1, so the whole part is kept.
        const QString cells = part.mid(part.lastIndexOf(u'!') + 1);
        if (const std::optional<CellArea> area = ParseCellArea(cells))
            areas.push_back(*area);
    }
    return areas;
}

QString CellAreaText(const CellArea& area)
{
    const QString first = ColumnLetters(area.firstColumn) + QString::number(area.firstRow + 1);
    // A one-cell area prints as a single cell, the form ParseCellArea also accepts.
    if (area.firstColumn == area.lastColumn && area.firstRow == area.lastRow)
        return first;
    return first + u':' + ColumnLetters(area.lastColumn) + QString::number(area.lastRow + 1);
}

} // namespace tabulo
