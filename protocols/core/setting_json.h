#pragma once

#include <QJsonValue>
#include <QVariant>

// A setting as ProtocolManager::ProtocolDataToJson writes it (through
// QJsonObject::fromVariantMap), for the rare value that the readers of
// settings do not handle by its type.
QJsonValue SettingAsWritten(const QVariant& value);

// The value a variant of this type holds.
template <typename T>
const T& HeldValue(const QVariant& value)
{
    return *static_cast<const T*>(value.constData());
}
