#pragma once

#include "protocol_if.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace TestSupport {

struct ValueEvent {
    QString tag;
    QString value;
    std::optional<QString> ignoreLink;
};

// A driver made through the protocol registry, living on the test's thread,
// with every value and status it reported.
class DriverRecorder {
public:
    DriverRecorder(ProtocolType type, const ProtocolData& data);
    ProtocolIf* operator->() const { return protocol.get(); }
    ProtocolData Properties() const;
    // True once the latest status reported is status.
    bool WaitForStatus(const QString& status, int timeout_ms = 5000) const;
    bool WaitForValue(const QString& tag, const QString& value, int timeout_ms = 5000) const;
    int CountStatus(const QString& status) const { return static_cast<int>(statuses.count(status)); }
    // Publishes as a link would, answering what the protocol answered.
    bool Publish(const QString& tag, const QString& value, const QString& sender = QStringLiteral("source::tag"));
    QList<ValueEvent> values;
    QStringList statuses;

private:
    ProtocolIf::Pointer protocol;
};

}  // namespace TestSupport
