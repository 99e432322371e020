#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QVariant>
#include <QString>

#include <optional>

namespace Protocols {

// The reason the report settings among one protocol's settings are refused:
// a report key the runner neither reads nor writes, one it reads given a
// value of the wrong type or out of its range, or report configurations
// without a name, named twice, or with a member of the wrong type or out of
// its range. Names
// the key, the protocol and what the value must be; nothing when every
// report key present is as the runner reads it. Keys absent take their
// defaults and are not looked at. context holds the protocol's settings
// after the change, which a check may read beside its own key (a custom
// interval needs a day at least).
std::optional<QString> BadReportSetting(const QString& protocol, const QJsonObject& settings,
                                        const QJsonObject& context);

// What a member of one report configuration (its "pastDataDays", say)
// must be, as BadReportSetting words it after the member's name: the same
// rule wherever a configuration is written. Nothing when config may hold
// value under member, or when no rule names member.
std::optional<QString> BadReportConfigurationMember(const QString& member, const QJsonValue& value,
                                                    const QJsonObject& config);

// A protocol's report settings (its keys that begin with "AiReport") as
// JSON, for the checks here: a few of settings that can run to megabytes.
QJsonObject ReportSettingsOf(const QMap<QString, QVariant>& settings);

// The reason report settings are refused on a protocol of a type that runs
// no reports (any but SQL Database), naming the first such key; nothing
// when settings hold none or the type runs reports.
std::optional<QString> ReportSettingWithoutRunner(const QString& protocol, const QString& type,
                                                 const QJsonObject& settings);

}  // namespace Protocols
