/*
 * Turns a shard spec, given either as "K/N" text or as a count plus an index from the environment,
 * into a Shard, with both routes sharing one range check. It then picks that shard's items by
 * stepping through the list from the index by the count.
 */
#include "batch/Shard.h"

namespace tabulo {

namespace {

std::optional<int> wholeNumber(const QString& text)
{
    // Reads base 10 after trimming, so " 3 " gives 3, while empty or non-numeric text gives
    // nothing; a leading '+' is refused even though toInt accepts it.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || text.trimmed().startsWith(u'+'))
        return std::nullopt;
    return value;
}

std::optional<Shard> checked(std::optional<int> index, std::optional<int> count, const QString& shown, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<Shard> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!count || *count < 1)
        return fail(QStringLiteral("The shard count must be a whole number of at least 1, not '%1'.").arg(shown));
    // The count is checked first, so its value exists here for the message's upper bound.
    if (!index || *index < 0 || *index >= *count)
        return fail(QStringLiteral("The shard index must be a whole number from 0 to %1, not '%2'.")
                        .arg(*count - 1)
                        .arg(shown));
    return Shard{*index, *count};
}

} // namespace

std::optional<Shard> ParseShard(const QString& text, QString* error)
{
    const QStringList parts = text.split(u'/');
    // "1/2/3" splits into three parts and "4" into one, and both are refused.
    if (parts.size() != 2) {
        if (error)
            *error = QStringLiteral("A shard is written K/N (for example 0/4), not '%1'.").arg(text);
        return std::nullopt;
    }
    return checked(wholeNumber(parts[0]), wholeNumber(parts[1]), text, error);
}

std::optional<Shard> ShardFromIndex(const QString& countText, const QString& indexText, QString* error)
{
    // Only an unset variable is null; a set but empty value fails later in the index check.
    if (indexText.isNull()) {
        if (error)
            *error = QStringLiteral("--shards needs the shard index in JOB_COMPLETION_INDEX, which is not set.");
        return std::nullopt;
    }
    return checked(wholeNumber(indexText), wholeNumber(countText), indexText + u'/' + countText, error);
}

QStringList SelectShard(const QStringList& list, const Shard& shard)
{
    QStringList part;
    // For example, with index 1 and count 3 over 7 items, this picks positions 1 and 4; an index
    // past the end yields an empty list.
    for (qsizetype i = shard.index; i < list.size(); i += shard.count)
        part.append(list.at(i));
    return part;
}

} // namespace tabulo
