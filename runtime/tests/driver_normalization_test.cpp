// Every driver of the build, staged from a configuration entry and created
// from it: the staged data must be what the driver then holds, and must read
// back the same from its own JSON, whatever types the entry's fields had.
// Otherwise an unchanged apply replaces protocols, and the live state, the
// saved file and the state after a restart tell three different stories.
#include "protocol_if.h"
#include "protocol_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

struct Driver {
    QString schema;  // file name of its form schema
    ProtocolType type = ProtocolType::Unknown;
    QStringList keys;  // the settings its form edits
};

QList<Driver> DriversWithForms()
{
    QList<Driver> drivers;
    const QDir directory(QStringLiteral(KORVANE_FORM_CONFIG_SOURCE_DIR));
    for (const QString& name : directory.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(directory.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Driver driver{name, ProtocolIf::GetProtocolTypeFromString(QFileInfo(name).baseName()), {}};
        for (const QJsonValue& field : QJsonDocument::fromJson(file.readAll())[QStringLiteral("fields")].toArray()) {
            const QString key = field[QStringLiteral("key")].toString();
            // The name is the map's key and the id the entry's "Id".
            if (!key.isEmpty() && key != QLatin1String("name") && key != QLatin1String("id"))
                driver.keys << key;
        }
        drivers << driver;
    }
    return drivers;
}

// The one protocol of a staged single-entry map.
ProtocolData Staged(const QJsonObject& entry)
{
    StagedConfiguration staged;
    const std::optional<QString> error = ProtocolManager::StageJsonConfig({{QStringLiteral("P"), entry}}, staged);
    EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
    return staged.protocols.value(0);
}

QJsonObject Held(ProtocolIf& protocol)
{
    return ProtocolManager::ProtocolDataToJson(protocol.GetProperties().result());
}

// Wrong and odd values of every JSON type; an empty object stands for "no settings".
const QList<QJsonValue> kValues{QJsonValue::Undefined, 0,  -1, 0.5,       1e12,         true,
                                QString(),             QStringLiteral("text"), QJsonArray{1}, QJsonObject{{"a", 1}},
                                QJsonValue::Null};

}  // namespace

TEST(DriverNormalization, StagedDataIsWhatTheDriverHoldsAndReadsBackTheSame)
{
    const QList<Driver> drivers = DriversWithForms();
    ASSERT_EQ(drivers.size(), 16);
    for (const Driver& driver : drivers) {
        ASSERT_NE(driver.type, ProtocolType::Unknown) << driver.schema.toStdString();
        for (const QJsonValue& value : kValues) {
            QJsonObject settings;
            if (!value.isUndefined()) {
                for (const QString& key : driver.keys)
                    settings.insert(key, value);
            }
            const QJsonObject entry{{"Type", ProtocolIf::GetStringTypeFromProtocolType(driver.type)},
                                    {"Id", "n"},
                                    {"CustomData", settings}};
            const std::string label = (driver.schema + QLatin1Char(' ') +
                                       QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)))
                                          .toStdString();
            const ProtocolData staged = Staged(entry);
            const QJsonObject stagedJson = ProtocolManager::ProtocolDataToJson(staged);
            const ProtocolIf::Pointer created = ProtocolIf::CreateProtocol(driver.type, staged, nullptr);
            ASSERT_TRUE(created) << label;
            EXPECT_EQ(Held(*created), stagedJson) << label;
            // What the file holds, read back at the next start.
            EXPECT_EQ(ProtocolManager::ProtocolDataToJson(Staged(stagedJson)), stagedJson) << label;
        }
    }
}

// The MQTT client writes its host and port back when it connects; the staged
// form already holds them as written, so a connect changes nothing.
TEST(DriverNormalization, MqttConnectWritesNothingNew)
{
    for (const QJsonValue& port : {QJsonValue(0), QJsonValue(1883), QJsonValue("1883"), QJsonValue(true),
                                   QJsonValue(70000), QJsonValue("x")}) {
        const ProtocolData staged = Staged({{"Type", "MQTT"}, {"CustomData", QJsonObject{{"Ip", " 127.0.0.1 "}, {"Port", port}}}});
        const ProtocolIf::Pointer created = ProtocolIf::CreateProtocol(ProtocolType::Mqtt, staged, nullptr);
        created->Connect().waitForFinished();
        EXPECT_EQ(Held(*created), ProtocolManager::ProtocolDataToJson(staged)) << port.toVariant().toString().toStdString();
        created->Disconnect().waitForFinished();
    }
}
