#include "tags_links/tag_form_families.h"

#include "ethernet_ip_value_codec.h"

namespace TagForm {

namespace {

const QString kInput = QStringLiteral("Input");
constexpr int kDefaultAssemblySize = 32;
constexpr int kLastOffset = EthernetIpValueCodec::kMaxAssemblySize - 1;

// The same two assemblies seen from either end: a scanner reads the input
// and writes the output, an adapter produces the input and consumes the output.
QVariantList AssemblyOptions(ProtocolType type)
{
    if (type == ProtocolType::EthernetIpAdapter)
        return Options({{"Produced input (T\u2192O, local write)", kInput},
                        {"Consumed output (O\u2192T, network write)", QStringLiteral("Output")}});
    return Options({{"Input (T\u2192O, read)", kInput}, {"Output (O\u2192T, write)", QStringLiteral("Output")}});
}

void AddEthernetIpFields(const Source& source, Form& form)
{
    const QVariantMap& tag = source.tagSettings;
    form.Add(ComboField(QStringLiteral("assembly"), Tr("Assembly direction"), true, AssemblyOptions(source.type)),
             tag.value(QStringLiteral("Assembly"), kInput).toString());
    form.Add(NumberField(QStringLiteral("offset"), Tr("Byte offset"), true, 0, kLastOffset),
             tag.value(QStringLiteral("Offset"), 0).toInt());
    form.Add(ComboField(QStringLiteral("dataType"), Tr("CIP data type"), true,
                        NameOptions(EthernetIpValueCodec::DataTypes())),
             tag.value(QStringLiteral("DataType"), QStringLiteral("BOOL")).toString());
    form.Add(NumberField(QStringLiteral("bit"), Tr("BOOL bit (ignored for other types)"), false, 0, 7),
             tag.value(QStringLiteral("Bit"), 0).toInt());
}

// The driver's own layout check decides, against the size of the assembly
// the tag lives in.
QString ApplyEthernetIp(Submission& submission)
{
    const QVariantMap& values = submission.values;
    const QString assembly = values.value(QStringLiteral("assembly")).toString();
    const QString dataType = values.value(QStringLiteral("dataType")).toString().trimmed().toUpper();
    const int bit = dataType == QLatin1String("BOOL") ? values.value(QStringLiteral("bit"), 0).toInt() : 0;
    const QString sizeKey = assembly == kInput ? QStringLiteral("InputSize") : QStringLiteral("OutputSize");
    const int assemblySize = submission.protocolSettings.value(sizeKey, kDefaultAssemblySize).toInt();

    ProtocolTag tag;
    tag.name = submission.tagName;
    tag.customData = {{QStringLiteral("Assembly"), assembly},
                      {QStringLiteral("Offset"), values.value(QStringLiteral("offset"))},
                      {QStringLiteral("DataType"), dataType},
                      {QStringLiteral("Bit"), bit}};
    QString error;
    if (!EthernetIpValueCodec::ValidateTag(tag, assemblySize, &error))
        return Tr("Invalid EtherNet/IP tag: %1").arg(error);

    QVariantMap& data = submission.data;
    data.insert(QStringLiteral("Assembly"), assembly);
    data.insert(QStringLiteral("Offset"), values.value(QStringLiteral("offset")).toInt());
    data.insert(QStringLiteral("DataType"), dataType);
    data.insert(QStringLiteral("Bit"), bit);
    data.remove(QStringLiteral("Variable"));
    data.remove(QStringLiteral("Method"));
    return {};
}

}  // namespace

const TypeForm kEthernetIp{AddEthernetIpFields, ApplyEthernetIp};

}  // namespace TagForm
