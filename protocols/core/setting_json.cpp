#include "setting_json.h"

#include <QJsonObject>

QJsonValue SettingAsWritten(const QVariant& value)
{
    return QJsonObject::fromVariantMap({{QString(), value}}).value(QString());
}
