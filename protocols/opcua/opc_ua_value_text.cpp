#include "opc_ua_value_text.h"

#include <charconv>

namespace OpcUaValueText {

QString Of(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        return QString();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // Qt would give the character itself.
        return QString::number(value.toInt());
    case QMetaType::Float: {
        char text[32];
        const std::to_chars_result end = std::to_chars(text, text + sizeof text, value.toFloat());
        return QString::fromLatin1(text, end.ptr - text);
    }
    default:
        return value.toString();
    }
}

}  // namespace OpcUaValueText
