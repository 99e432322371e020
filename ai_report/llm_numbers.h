#pragma once

#include <QLocale>
#include <QSet>
#include <QString>

namespace AiReport {

// The numbers written in a text as the locale writes them, each with a point
// as decimal mark and without grouping: in English "2,251.5" gives "2251.5"
// and "3,5" gives "3" and "5"; in Portuguese "2.251,5" gives "2251.5". A
// grouping separator is read as one only before exactly three digits, and
// never as a decimal mark. Signs and units are not interpreted.
QSet<QString> NumbersIn(const QString& text, const QLocale& locale);

}  // namespace AiReport
