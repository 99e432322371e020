#include "connections/protocol_form_values.h"

#include "form_schema_reader.h"

#include <QCoreApplication>

namespace protocol_form_values {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("ViewModel", text);
}

bool OffersChoice(const QVariantList& options, const QString& chosen)
{
    for (const QVariant& option : options) {
        const QVariantMap described = option.toMap();
        const QVariant value = option.typeId() == QMetaType::QVariantMap
                                   ? described.value(QStringLiteral("value"), described.value(QStringLiteral("label")))
                                   : option;
        if (value.toString() == chosen)
            return true;
    }
    return false;
}

QString NumberProblem(const QVariantMap& field, const QVariant& value)
{
    const qint64 low = field.value(QStringLiteral("min"), std::numeric_limits<int>::min()).toLongLong();
    const qint64 high = field.value(QStringLiteral("max"), std::numeric_limits<int>::max()).toLongLong();
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok, 10);
    if (ok && number >= low && number <= high)
        return QString();
    return Tr("Enter a whole number from %1 to %2.").arg(low).arg(high);
}

}  // namespace

QString NameProblem(const QString& name)
{
    if (name.contains(QLatin1String("::")))
        return Tr("Protocol names cannot contain '::'.");
    if (name.size() > kMaxNameLength)
        return Tr("Protocol names cannot be longer than %1 characters.").arg(kMaxNameLength);
    return QString();
}

QString ValuesProblem(const QString& protocolType, const QVariantMap& config)
{
    for (auto it = config.cbegin(); it != config.cend(); ++it) {
        if (it.value().toString().size() > kMaxTextLength)
            return Tr("Settings cannot be longer than %1 characters.").arg(kMaxTextLength);
    }
    const QVariantList fields = forms::ReadProtocolFormConfig(protocolType).value(QStringLiteral("fields")).toList();
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        const QString key = field.value(QStringLiteral("key")).toString();
        if (!config.contains(key))
            continue;
        const QVariant value = config.value(key);
        const QString type = field.value(QStringLiteral("type")).toString();
        const QString label = field.value(QStringLiteral("label"), key).toString();
        if (type == QLatin1String("number")) {
            const QString problem = NumberProblem(field, value);
            if (!problem.isEmpty())
                return QStringLiteral("%1: %2").arg(label, problem);
        } else if (type == QLatin1String("combobox") && !field.contains(QStringLiteral("optionsSource")) &&
                   !OffersChoice(field.value(QStringLiteral("options")).toList(), value.toString())) {
            return Tr("%1: choose one of the offered options.").arg(label);
        }
    }
    return QString();
}

}  // namespace protocol_form_values
