#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tabulo {

// One part of a list split over several machines: the items at positions i (from 0) with
// i mod count = index. Every machine is given the same list, so the parts never overlap and
// together make the whole list.
struct Shard {
    int index = 0;
    int count = 1;
};

// "K/N" with 0 <= K < N; nothing, and the reason in *error, otherwise.
std::optional<Shard> ParseShard(const QString& text, QString* error);
// N from --shards with K read from the environment variable a Kubernetes Indexed Job sets
// (JOB_COMPLETION_INDEX); indexText is that variable's value, null when it is not set.
std::optional<Shard> ShardFromIndex(const QString& countText, const QString& indexText, QString* error);

// The items of the list that belong to the shard, in list order.
QStringList SelectShard(const QStringList& list, const Shard& shard);

} // namespace tabulo
