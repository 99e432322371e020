#pragma once

#include <QString>

#include <cstddef>

// A protocol, tag or topic name as the key of a hash that is looked up for
// every value on the data path (the log's, the link forwarding's, the
// protocols' per-tag tables). Qt's keyed string hash takes about 150 ns for
// a short name with the Qt of this platform, more than formatting a log
// line; this key is hashed with FNV-1a from a start that the hash's seed
// picks, in a few nanoseconds. The names come from the configuration, not
// from peers, so nobody can choose them to collide.
struct NameKey {
    QString name;

    friend bool operator==(const NameKey& a, const NameKey& b) { return a.name == b.name; }
};

inline size_t qHash(const NameKey& key, size_t seed) noexcept
{
    constexpr size_t kOffsetBasis = 14695981039346656037ULL;
    constexpr size_t kPrime = 1099511628211ULL;
    size_t hash = kOffsetBasis ^ seed;
    for (const QChar c : key.name) {
        hash ^= c.unicode();
        hash *= kPrime;
    }
    return hash;
}
