#include "tags_links/tag_form_families.h"

#include <QModbusDataUnit>

#include <algorithm>

namespace TagForm {

namespace {

constexpr int kMaxAddress = 65535;
constexpr int kDefaultRegisterType = QModbusDataUnit::HoldingRegisters;
constexpr int kMinServerId = 1;
constexpr int kMaxServerId = 247;

bool IsClient(ProtocolType type)
{
    return type == ProtocolType::ModbusTcpClient || type == ProtocolType::ModbusRtuClient;
}

// The register tables as the connection form names them to people, each
// stored as its Qt Modbus number.
QVariantList RegisterTypeOptions()
{
    const std::pair<QString, QModbusDataUnit::RegisterType> tables[] = {
        {Tr("Discrete Inputs"), QModbusDataUnit::DiscreteInputs},
        {Tr("Coils"), QModbusDataUnit::Coils},
        {Tr("Input registers"), QModbusDataUnit::InputRegisters},
        {Tr("Holding registers"), QModbusDataUnit::HoldingRegisters},
    };
    QVariantList options;
    for (const auto& [label, table] : tables)
        options.append(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), static_cast<int>(table)}});
    return options;
}

void AddModbusFields(const Source& source, Form& form)
{
    const QVariantMap& tag = source.tagSettings;
    form.Add(NumberField(QStringLiteral("address"), Tr("Register address"), true, 0, kMaxAddress),
             tag.value(QStringLiteral("Address"), 0).toInt());
    form.Add(ComboField(QStringLiteral("registerType"), Tr("Register type"), true, RegisterTypeOptions()),
             tag.value(QStringLiteral("RegisterType"), kDefaultRegisterType).toInt());
    if (!IsClient(source.type))
        return;
    const int id = tag.value(QStringLiteral("Id"), source.protocolSettings.value(QStringLiteral("id"))).toInt();
    form.Add(NumberField(QStringLiteral("id"), Tr("Address"), true, kMinServerId, kMaxServerId),
             std::max(id, kMinServerId));
}

QString ApplyModbus(Submission& submission)
{
    const int address = submission.values.value(QStringLiteral("address")).toInt();
    if (address < 0 || address > kMaxAddress)
        return Tr("Register address must be between 0 and 65535.");
    submission.data.insert(QStringLiteral("Address"), address);
    submission.data.insert(QStringLiteral("RegisterType"), submission.values.value(QStringLiteral("registerType")).toInt());
    if (!IsClient(submission.type)) {
        submission.data.remove(QStringLiteral("Id"));
        return {};
    }
    const int id = submission.values.value(QStringLiteral("id")).toInt();
    if (id < kMinServerId || id > kMaxServerId)
        return Tr("Address must be between 1 and 247.");
    submission.data.insert(QStringLiteral("Id"), id);
    return {};
}

}  // namespace

const TypeForm kModbus{AddModbusFields, ApplyModbus};

}  // namespace TagForm
