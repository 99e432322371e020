#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace runtime {

// SHA-256 of bytes, for telling contents apart: taken of every configuration
// file saved and found, megabytes each time, which OpenSSL hashes with the
// processor's own instructions several times faster than Qt hashes them.
QByteArray ContentDigest(QByteArrayView bytes);

}  // namespace runtime
