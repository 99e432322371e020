#pragma once

#include "protocol_data.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace runtime {
class RuntimeFacade;
}

// The AI report settings of SQL protocols, as the report wizard reads and
// writes them through the runtime like any other settings change. Main
// thread only.
class AiReportController : public QObject {
    Q_OBJECT

public:
    // Reads and writes through runtime, which must outlive it.
    explicit AiReportController(runtime::RuntimeFacade& runtime, QObject* parent = nullptr);

    bool IsEnabled(const QString& protocol_name) const;
    QVariantMap Config(const QString& protocol_name) const;
    // As Config, the configurations without their items, which Items then
    // gives one configuration at a time.
    QVariantMap Outline(const QString& protocol_name) const;
    QVariantList Items(const QString& protocol_name, const QString& report_name) const;
    // A save or delete is answered {"ok": true} once it is in, {"ok": false,
    // "error"} when refused, or {"saving": true} while an attached service
    // has still to answer: saveFinished then brings one of the other two.
    // Another save meanwhile is refused. The configurations are written in
    // order as one change (the last one saved stays the active one).
    QVariantMap Save(const QString& protocol_name, const QVariantList& configs);
    QVariantMap Delete(const QString& protocol_name, const QString& report_name);

signals:
    void saveFinished(QString protocol_name, QVariantMap answer);

private:
    std::optional<ProtocolData> ReportProtocolData(const QString& name, QString& error) const;
    QVariantMap ApplyReportSettings(const QString& name, ProtocolData data, const QVariantMap& accepted);

    runtime::RuntimeFacade& runtime;
    // The revision of each protocol whose report settings the wizard read.
    mutable QMap<QString, quint64> openedRevisions;
    bool saving = false;
    // The items of each configuration of the protocol whose outline the
    // wizard read last, as they were then.
    mutable QString itemsProtocol;
    mutable QHash<QString, QVariantList> itemsRead;
};
