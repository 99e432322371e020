#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>

namespace AiReport {

// Display information of one tag; a tag without an entry has both texts empty.
struct SignalInfo {
    QString displayName;
    QString unit;
};

struct Options {
    QString language = QStringLiteral("English");
    QString title;
    // Named signalsByTag because Qt reserves "signals" as a keyword macro.
    QHash<QString, SignalInfo> signalsByTag;
    QTimeZone timeZone = QTimeZone::utc();
    // Printed in the footer; invalid means the time of the build.
    QDateTime generatedAt;
};

}  // namespace AiReport
