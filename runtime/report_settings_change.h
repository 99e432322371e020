#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace runtime {

// The protocol setting that holds an SQL protocol's named report
// configurations, each a map with its "reportName".
inline const QString kReportConfigsSetting = QStringLiteral("AiReportConfigs");
// The member of a report configuration that names it.
inline const QString kReportNameMember = QStringLiteral("reportName");

// What a save of report settings changed in one protocol's settings: the
// report keys given new values, and the report configurations changed or
// added and removed by name. A protocol of many configurations and tags runs
// to megabytes while a save changes one configuration: the change travels
// instead of the protocol.
struct ReportSettingsChange {
    // Most configurations one change may name, changed and removed together.
    static constexpr qsizetype kMaxConfigs = 1000;

    // Report keys (named "AiReport..."), other than the configurations.
    QVariantMap settings;
    // Added configurations whole, in the order they are added; of a changed
    // one its name and the members that changed.
    QVariantList configs;
    QStringList removed;

    // The change that turns before into after; nothing when they differ in
    // anything else, or in a way a change cannot say (a setting or a member
    // of a configuration removed, a configuration without a name or named
    // twice, an order changed).
    static std::optional<ReportSettingsChange> Between(const QVariantMap& before, const QVariantMap& after);
    // Kept configurations stay in place, changed ones take the changed
    // members in their place, removed ones go and added ones follow the rest.
    void ApplyTo(QVariantMap& settingsOfProtocol) const;

    // How many settings, configurations and their items the change carries:
    // what the size of its text grows with.
    qsizetype Entries() const;

    // As a request's params carry it: "settings", "configs", "removed".
    QJsonObject ToJson() const;
    // Nothing, with error set, for params that are not such a change.
    static std::optional<ReportSettingsChange> FromJson(const QJsonObject& params, QString* error);
};

}  // namespace runtime
