#pragma once

#include <QString>

// Masks secrets (credentials, tokens, passwords, keys) in free texts before
// they reach a log file or the operating-system log.
namespace LogRedactor {

inline const QString kMask = QStringLiteral("[REDACTED]");

// The text with every secret replaced by kMask. Thread-safe.
QString Redact(const QString& text);

}  // namespace LogRedactor
