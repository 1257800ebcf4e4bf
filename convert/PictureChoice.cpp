/*
 * Validates the parts of a picture choice given as text. A worksheet list is split on unescaped
 * commas, then each trimmed item becomes a name pick or a number range; a name pattern is checked
 * for known placeholders and stray braces. Each reports only its first problem through the
 * optional error string.
 */
#include "convert/PictureChoice.h"

#include <QRegularExpression>

namespace tabulo {

namespace {

// The items of a comma-separated list, "\," and "\\" kept as a comma and a backslash.
std::optional<QStringList> splitItems(const QString& text, QString* error)
{
    // Starting with one empty item means an empty text yields one empty item, and "a,,b" three
    // items with an empty middle; ParseSheetList rejects both.
    QStringList items(1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\') {
            // Only "\," and "\\" are escapes; a backslash before anything else, or at the end,
            // fails the whole list.
            if (i + 1 < text.size() && (text[i + 1] == u',' || text[i + 1] == u'\\')) {
                items.last() += text[++i];
                continue;
            }
            if (error)
                *error = QStringLiteral("'\\' in a worksheet list comes before ',' or '\\' only");
            return std::nullopt;
        }
        if (c == u',')
            items.append(QString());
        else
            items.last() += c;
    }
    return items;
}

std::optional<int> sheetNumber(const QString& digits, QString* error)
{
    bool ok = false;
    // The digits come from a \d+ match, so toInt fails only on a number too large for int.
    const int number = digits.toInt(&ok, 10);
    if (!ok) {
        if (error)
            *error = QStringLiteral("worksheet %1 is past any workbook's last worksheet").arg(digits);
        return std::nullopt;
    }
    if (number < 1) {
        if (error)
            *error = QStringLiteral("worksheet numbers start at 1, not %1").arg(digits);
        return std::nullopt;
    }
    return number;
}

} // namespace

std::optional<std::vector<SheetPick>> ParseSheetList(const QString& text, QString* error)
{
    // Matches "7" or "5 - 7"; anything else, such as "Q1" or "-3", becomes a worksheet name.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\s*-\\s*(\\d+))?$"));
    const std::optional<QStringList> items = splitItems(text, error);
    if (!items)
        return std::nullopt;
    std::vector<SheetPick> picks;
    for (const QString& raw : *items) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) {
            if (error)
                *error = QStringLiteral("the worksheet list '%1' has an empty item").arg(text);
            return std::nullopt;
        }
        const QRegularExpressionMatch match = numbers.match(item);
        if (!match.hasMatch()) {
            picks.push_back({item, 0, 0, item});
            continue;
        }
        const std::optional<int> first = sheetNumber(match.captured(1), error);
        if (!first)
            return std::nullopt;
        // A single number is a range of one: "3" gives first and last 3.
        const std::optional<int> last = match.hasCaptured(2) ? sheetNumber(match.captured(2), error) : first;
        if (!last)
            return std::nullopt;
        if (*last < *first) {
            if (error)
                *error = QStringLiteral("the worksheets %1 go down: write %2-%3").arg(item).arg(*last).arg(*first);
            return std::nullopt;
        }
        picks.push_back({QString(), *first, *last, item});
    }
    return picks;
}

bool CheckNamePattern(const QString& pattern, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (pattern.isEmpty())
        return fail(QStringLiteral("the name pattern is empty"));
    if (pattern.contains(u'/'))
        return fail(QStringLiteral("the name pattern '%1' names a folder: it names the files alone, without '/'")
                        .arg(pattern));
    // A placeholder is a brace pair with no brace inside, and its name must be one of the four
    // known ones.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
    static const QStringList known{QStringLiteral("book"), QStringLiteral("n"), QStringLiteral("sheet"),
                                   QStringLiteral("part")};
    QString rest = pattern;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(pattern)) {
        if (!known.contains(match.captured(1)))
            return fail(QStringLiteral("the name pattern has {%1}: use {book}, {n}, {sheet} and {part}")
                            .arg(match.captured(1)));
    }
    // With the placeholders removed, any brace left is unmatched or nested: "{book}}" leaves "}"
    // and "{{book}}" leaves "{}", and both fail.
    rest.remove(placeholder);
    if (rest.contains(u'{') || rest.contains(u'}'))
        return fail(QStringLiteral("the name pattern '%1' has a brace that opens or closes no placeholder").arg(pattern));
    return true;
}

} // namespace tabulo
