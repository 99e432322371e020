#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Protocols {

// The order in which protocols stop, so that no value is lost on its way: a
// protocol that feeds others along its links stops before them, and they
// stop once the values it read last have reached them. Protocols that feed
// one another (directly or round a circle) stop together. feeds gives, by
// protocol name, the names its links lead to; names lists every protocol.
// Each stage holds names in name order; the stages in the order to stop.
QList<QStringList> StopStages(QStringList names, const QHash<QString, QSet<QString>>& feeds);

}  // namespace Protocols
