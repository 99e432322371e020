#pragma once

#include <QSet>
#include <QString>

namespace AiReport {

// The numbers written in a text, each with a point as decimal mark
// ("3,5" gives "3.5"); signs, groupings and units are not interpreted.
QSet<QString> NumbersIn(const QString& text);

}  // namespace AiReport
