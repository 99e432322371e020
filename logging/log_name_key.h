#pragma once

#include <QString>

#include <cstddef>

// A protocol or tag name as the key of the log's hashes, which are looked up
// for every value. Qt's keyed string hash takes about 150 ns for a short
// name with the Qt of this platform, more than formatting the line; this key
// is hashed with FNV-1a from a start that the hash's seed picks, in a few
// nanoseconds. The names come from the configuration, not from peers.
struct LogNameKey {
    QString name;

    friend bool operator==(const LogNameKey& a, const LogNameKey& b) { return a.name == b.name; }
};

inline size_t qHash(const LogNameKey& key, size_t seed) noexcept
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
