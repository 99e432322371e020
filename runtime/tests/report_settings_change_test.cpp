// The change a report settings save sends instead of its protocol: found
// between two copies of a protocol's settings, it turns the first into the
// second, also after the trip through a request; where it cannot say the
// difference, none is found and the whole protocol must go.
#include "report_settings_change.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

using runtime::kReportConfigsSetting;
using runtime::ReportSettingsChange;

QVariantMap Config(const QString& name, const QString& frequency = QStringLiteral("Daily"))
{
    QVariantList items;
    for (int i = 0; i < 50; ++i)
        items << QVariantMap{{"tag", QStringLiteral("t%1").arg(i)}, {"enabled", i % 2 == 0}};
    return {{"reportName", name}, {"frequency", frequency}, {"pastDataDays", 30}, {"reportItems", items}};
}

QVariantMap Settings()
{
    return {{"Ip", "db.example"},
            {"AiReportActiveName", "a"},
            {"AiReportPastDataDays", 30},
            {kReportConfigsSetting, QVariantList{Config("a"), Config("b"), Config("c")}}};
}

QVariantList Configs(const QVariantMap& settings)
{
    return settings.value(kReportConfigsSetting).toList();
}

void SetConfigs(QVariantMap& settings, const QVariantList& configs)
{
    settings.insert(kReportConfigsSetting, configs);
}

// What a change carries, by name: the configurations it names (each with
// the count of members it sends) and the settings it sets.
struct Carried {
    QMap<QString, int> configs;
    QStringList removed;
    QStringList settings;
};

struct Case {
    const char* edit;
    std::function<void(QVariantMap&)> change;
    std::optional<Carried> carried;
};

TEST(ReportSettingsChange, CarriesOnlyWhatChangedAndTurnsTheOldCopyIntoTheNew)
{
    const std::vector<Case> cases{
        {"nothing", [](QVariantMap&) {}, Carried{}},
        {"one member of one configuration",
         [](QVariantMap& s) {
             QVariantList configs = Configs(s);
             QVariantMap b = configs[1].toMap();
             b.insert("frequency", "Weekly");
             configs[1] = b;
             SetConfigs(s, configs);
         },
         Carried{{{"b", 2}}, {}, {}}},
        {"the account every configuration shares",
         [](QVariantMap& s) {
             QVariantList configs = Configs(s);
             for (QVariant& config : configs) {
                 QVariantMap map = config.toMap();
                 map.insert("email", "s@example.com");
                 config = map;
             }
             SetConfigs(s, configs);
             s.insert("AiReportEmail", "s@example.com");
         },
         Carried{{{"a", 2}, {"b", 2}, {"c", 2}}, {}, {"AiReportEmail"}}},
        {"a configuration added and made active",
         [](QVariantMap& s) {
             SetConfigs(s, Configs(s) << Config("d", "Monthly"));
             s.insert("AiReportActiveName", "d");
         },
         Carried{{{"d", 4}}, {}, {"AiReportActiveName"}}},
        {"a configuration removed, another changed",
         [](QVariantMap& s) {
             QVariantList configs = Configs(s);
             configs.removeAt(0);
             configs[1] = Config("c", "Custom");
             SetConfigs(s, configs);
         },
         Carried{{{"c", 2}}, {"a"}, {}}},
        {"the configurations setting removed",
         [](QVariantMap& s) { s.remove(kReportConfigsSetting); },
         std::nullopt},
        {"a setting that is not the report's", [](QVariantMap& s) { s.insert("Ip", "other"); }, std::nullopt},
        {"a report setting removed", [](QVariantMap& s) { s.remove("AiReportPastDataDays"); }, std::nullopt},
        {"a member of a configuration removed",
         [](QVariantMap& s) {
             QVariantList configs = Configs(s);
             QVariantMap a = configs[0].toMap();
             a.remove("pastDataDays");
             configs[0] = a;
             SetConfigs(s, configs);
         },
         std::nullopt},
        {"the configurations reordered",
         [](QVariantMap& s) {
             QVariantList configs = Configs(s);
             configs.swapItemsAt(0, 2);
             SetConfigs(s, configs);
         },
         std::nullopt},
        {"a configuration added in front",
         [](QVariantMap& s) { SetConfigs(s, QVariantList{Config("z")} + Configs(s)); }, std::nullopt},
        {"two configurations of one name",
         [](QVariantMap& s) { SetConfigs(s, Configs(s) << Config("a", "Weekly")); }, std::nullopt},
        {"a configuration without a name",
         [](QVariantMap& s) { SetConfigs(s, Configs(s) << Config("")); }, std::nullopt},
    };
    const QVariantMap before = Settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        QVariantMap after = before;
        c.change(after);
        const std::optional<ReportSettingsChange> change = ReportSettingsChange::Between(before, after);
        ASSERT_EQ(change.has_value(), c.carried.has_value());
        if (!change)
            continue;
        Carried carried;
        for (const QVariant& config : change->configs)
            carried.configs.insert(config.toMap().value("reportName").toString(), int(config.toMap().size()));
        EXPECT_EQ(carried.configs, c.carried->configs);
        EXPECT_EQ(change->removed, c.carried->removed);
        EXPECT_EQ(change->settings.keys(), c.carried->settings);

        // Applied where the service applies it: after a request's text.
        const QByteArray text = QJsonDocument(change->ToJson()).toJson(QJsonDocument::Compact);
        QString error;
        const std::optional<ReportSettingsChange> read =
            ReportSettingsChange::FromJson(QJsonDocument::fromJson(text).object(), &error);
        ASSERT_TRUE(read) << error.toStdString();
        QVariantMap applied = before;
        read->ApplyTo(applied);
        EXPECT_EQ(QJsonDocument::fromVariant(applied).toJson(), QJsonDocument::fromVariant(after).toJson());
    }
}

}  // namespace
