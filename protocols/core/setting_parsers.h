#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Parsers of setting values and tag value texts. Each reports failure by its
// result and one English message in *error (when error is not null); the
// output is written only on success.
namespace Protocols {

// How a parser or a check says no: message into *error when the caller asked for it, and false.
bool Fail(QString* error, const QString& message);

// The IPv4 address in a dotted quad (surrounding blanks allowed), most
// significant byte first; empty for anything else, IPv6 forms included.
std::optional<std::uint32_t> ParseIpv4(const QString& text);

// An integer setting within [minimum, maximum]; a missing key is an error.
bool ReadIntSetting(const QMap<QString, QVariant>& settings, const QString& key, int minimum, int maximum,
                    int* out, QString* error);

bool ParseBool(const QString& text, bool* out, QString* error);

// Defined for signed char, short and int.
template <typename T>
bool ParseSigned(const QString& text, T* out, QString* error);

// Defined for unsigned char, unsigned short and unsigned int.
template <typename T>
bool ParseUnsigned(const QString& text, T* out, QString* error);

bool ParseReal(const QString& text, float* out, QString* error);

} // namespace Protocols
