#include "ai_report/ai_report_controller.h"

#include "ai_report/ai_report_settings.h"
#include "protocol_manager.h"
#include "runtime_facade.h"
#include "saving/window_saves.h"

#include <optional>

namespace {

QVariantMap Failure(const QString& error)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

}  // namespace

AiReportController::AiReportController(runtime::RuntimeFacade& writtenThrough, QObject* parent)
    : QObject(parent), runtime(writtenThrough)
{
}

std::optional<ProtocolData> AiReportController::ReportProtocolData(const QString& name, QString& error) const
{
    if (name.isEmpty()) {
        error = tr("Protocol name is required.");
        return std::nullopt;
    }
    const std::shared_ptr<ProtocolIf> instance = runtime.Protocols()->Instances().value(name);
    if (!instance) {
        error = tr("Protocol does not exist.");
        return std::nullopt;
    }
    return instance->GetProperties().result();
}

bool AiReportController::IsEnabled(const QString& protocol_name) const
{
    QString error;
    const std::optional<ProtocolData> data = ReportProtocolData(protocol_name.trimmed(), error);
    return data && data->customData.value(QStringLiteral("AiReportsEnabled")).toBool();
}

QVariantMap AiReportController::Config(const QString& protocol_name) const
{
    const QString name = protocol_name.trimmed();
    QString error;
    const std::optional<ProtocolData> data = ReportProtocolData(name, error);
    if (!data)
        return Failure(error);
    openedRevisions.insert(name, runtime.ProtocolRevision(name));
    return AiReportSettings::ReadReportSettings(*data);
}

// A protocol of many configurations and tags would hand the wizard every item
// of every configuration on each open, though it shows and sends only those
// of the configurations the user opens; making them all script values was
// most of an open's time.
QVariantMap AiReportController::Outline(const QString& protocol_name) const
{
    QVariantMap answer = Config(protocol_name);
    itemsProtocol = protocol_name.trimmed();
    itemsRead.clear();
    QVariantList configs = answer.value(QStringLiteral("reportConfigs")).toList();
    for (QVariant& entry : configs) {
        QVariantMap config = entry.toMap();
        itemsRead.insert(config.value(QStringLiteral("reportName")).toString(),
                               config.take(QStringLiteral("reportItems")).toList());
        entry = config;
    }
    answer.insert(QStringLiteral("reportConfigs"), configs);
    return answer;
}

QVariantList AiReportController::Items(const QString& protocol_name, const QString& report_name) const
{
    const QString name = protocol_name.trimmed();
    if (name == itemsProtocol && itemsRead.contains(report_name))
        return itemsRead.value(report_name);
    // Never read as an empty list, which a save would then store: a report
    // the outline did not name is read from the protocol as it is now,
    // leaving the revision the wizard opened on as it was.
    QString error;
    const std::optional<ProtocolData> data = ReportProtocolData(name, error);
    if (!data)
        return {};
    const QVariantList configs =
        AiReportSettings::ReadReportSettings(*data).value(QStringLiteral("reportConfigs")).toList();
    for (const QVariant& config : configs) {
        if (config.toMap().value(QStringLiteral("reportName")).toString() == report_name)
            return config.toMap().value(QStringLiteral("reportItems")).toList();
    }
    return {};
}

QVariantMap AiReportController::Save(const QString& protocol_name, const QVariantList& configs)
{
    const QString name = protocol_name.trimmed();
    QString error;
    std::optional<ProtocolData> data = ReportProtocolData(name, error);
    if (!data)
        return Failure(error);
    for (const QVariant& config : configs) {
        if (error = AiReportSettings::SaveReportConfig(*data, config.toMap()); !error.isEmpty())
            return Failure(error);
    }
    return ApplyReportSettings(name, std::move(*data), {{QStringLiteral("ok"), true}});
}

QVariantMap AiReportController::Delete(const QString& protocol_name, const QString& report_name)
{
    const QString name = protocol_name.trimmed();
    QString error;
    std::optional<ProtocolData> data = ReportProtocolData(name, error);
    if (!data)
        return Failure(error);
    QString active;
    if (error = AiReportSettings::DeleteReportConfig(*data, report_name, active); !error.isEmpty())
        return Failure(error);
    return ApplyReportSettings(name, std::move(*data),
                               {{QStringLiteral("ok"), true}, {QStringLiteral("activeReportName"), active}});
}

QVariantMap AiReportController::ApplyReportSettings(const QString& name, ProtocolData data, const QVariantMap& accepted)
{
    // The wizard's copy is the one the running save is about to change.
    if (saving)
        return Failure(tr("The report settings are still being saved."));
    QFuture<bool> written =
        runtime.WriteProtocols({WindowSaves::ChangedFromOpened(name, std::move(data), openedRevisions)});
    // A refusal (a protocol that is gone, a service that says no) must not
    // read as saved.
    const auto answer = [accepted](bool saved) {
        return saved ? accepted : Failure(tr("The protocol did not accept the report settings."));
    };
    if (written.isFinished())
        return answer(written.result());
    // The service answers later; the window goes on meanwhile.
    saving = true;
    written.then(this, [this, name, answer](bool saved) {
        saving = false;
        emit saveFinished(name, answer(saved));
    });
    return {{QStringLiteral("saving"), true}};
}
