#include "tags_links/tag_form_families.h"

#include "s7_value_codec.h"

namespace TagForm {

namespace {

constexpr int kMaxDbNumber = 65535;
constexpr int kMaxOffset = 65535;
constexpr int kMaxStringLength = 254;
// An S7 string carries its maximum and its current length ahead of the text.
constexpr int kStringHeaderBytes = 2;
const QStringList kLayoutKeys = {QStringLiteral("Area"), QStringLiteral("DbNumber"), QStringLiteral("Offset"),
                                 QStringLiteral("DataType"), QStringLiteral("Bit"), QStringLiteral("Length"),
                                 QStringLiteral("Access"), QStringLiteral("Variable"), QStringLiteral("Method")};

void AddS7Fields(const Source& source, Form& form)
{
    const QVariantMap& tag = source.tagSettings;
    form.Add(ComboField(QStringLiteral("area"), Tr("Memory area"), true,
                        Options({{"DB (data block)", QStringLiteral("DB")},
                                 {"I (inputs)", QStringLiteral("I")},
                                 {"Q (outputs)", QStringLiteral("Q")},
                                 {"M (merkers)", QStringLiteral("M")},
                                 {"T (timers)", QStringLiteral("T")},
                                 {"C (counters)", QStringLiteral("C")}})),
             tag.value(QStringLiteral("Area"), QStringLiteral("DB")).toString());
    form.Add(NumberField(QStringLiteral("dbNumber"), Tr("DB number (data blocks only)"), false, 1, kMaxDbNumber),
             tag.value(QStringLiteral("DbNumber"), 1).toInt());
    form.Add(NumberField(QStringLiteral("offset"), Tr("Byte offset (timer/counter number for T and C)"), true, 0,
                         kMaxOffset),
             tag.value(QStringLiteral("Offset"), 0).toInt());
    form.Add(ComboField(QStringLiteral("dataType"), Tr("Data type (WORD for T and C)"), true,
                        NameOptions(S7ValueCodec::DataTypes())),
             tag.value(QStringLiteral("DataType"), QStringLiteral("INT")).toString());
    form.Add(NumberField(QStringLiteral("bit"), Tr("BOOL bit (ignored for other types)"), false, 0, 7),
             tag.value(QStringLiteral("Bit"), 0).toInt());
    form.Add(NumberField(QStringLiteral("length"), Tr("STRING length (ignored for other types)"), false, 1,
                         kMaxStringLength),
             tag.value(QStringLiteral("Length"), kMaxStringLength).toInt());
    if (source.type != ProtocolType::S7Client)
        return;
    form.Add(ComboField(QStringLiteral("access"), Tr("Access"), true,
                        Options({{"Read only", QString::fromLatin1(S7ValueCodec::kAccessReadOnly)},
                                 {"Read and write (links can write to the PLC)",
                                  QString::fromLatin1(S7ValueCodec::kAccessReadWrite)}})),
             tag.value(QStringLiteral("Access"), QString::fromLatin1(S7ValueCodec::kAccessReadOnly)).toString());
}

// Only the settings that apply to the chosen area and data type go to the
// driver's layout check, and only those are stored.
QString ApplyS7(Submission& submission)
{
    const QVariantMap& values = submission.values;
    const QString area = values.value(QStringLiteral("area")).toString().trimmed().toUpper();
    const QString dataType = values.value(QStringLiteral("dataType")).toString().trimmed().toUpper();
    const bool dataBlock = area == QLatin1String("DB");
    const bool boolean = dataType == QLatin1String("BOOL");
    const bool string = dataType == QLatin1String("STRING");
    const bool client = submission.type == ProtocolType::S7Client;

    QVariantMap settings{{QStringLiteral("Area"), area},
                         {QStringLiteral("Offset"), values.value(QStringLiteral("offset"))},
                         {QStringLiteral("DataType"), dataType}};
    if (dataBlock)
        settings.insert(QStringLiteral("DbNumber"), values.value(QStringLiteral("dbNumber")));
    if (boolean)
        settings.insert(QStringLiteral("Bit"), values.value(QStringLiteral("bit"), 0));
    if (string)
        settings.insert(QStringLiteral("Length"), values.value(QStringLiteral("length"), kMaxStringLength));
    if (client)
        settings.insert(QStringLiteral("Access"), values.value(QStringLiteral("access"),
                                                               QString::fromLatin1(S7ValueCodec::kAccessReadOnly)));
    ProtocolTag tag;
    tag.name = submission.tagName;
    tag.customData = settings;
    S7ValueCodec::TagLayout layout;
    QString error;
    if (!S7ValueCodec::ResolveLayout(tag, &layout, &error))
        return Tr("Invalid S7 tag: %1").arg(error);

    QVariantMap& data = submission.data;
    for (const QString& key : kLayoutKeys)
        data.remove(key);
    data.insert(QStringLiteral("Area"), area);
    data.insert(QStringLiteral("Offset"), layout.offset);
    data.insert(QStringLiteral("DataType"), dataType);
    if (dataBlock)
        data.insert(QStringLiteral("DbNumber"), layout.dbNumber);
    if (boolean)
        data.insert(QStringLiteral("Bit"), layout.bit);
    if (string)
        data.insert(QStringLiteral("Length"), layout.width - kStringHeaderBytes);
    if (client)
        data.insert(QStringLiteral("Access"), settings.value(QStringLiteral("Access")));
    return {};
}

}  // namespace

const TypeForm kS7{AddS7Fields, ApplyS7};

}  // namespace TagForm
