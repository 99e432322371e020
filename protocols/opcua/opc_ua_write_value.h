#pragma once

#include "ua_types.h"

#include <QString>
#include <QVariant>

// Turns the text a link delivers into a value of exactly the built-in type an
// OPC UA node declares, so the server gets no wider, narrower or cut value.
namespace OpcUaWriteValue {

enum class Outcome {
    Ready,        // value holds the converted value of type
    Unsupported,  // the node's data type is none the driver writes
    Invalid,      // the text is no value of that type
};

struct Converted {
    Outcome outcome = Outcome::Unsupported;
    ua::BuiltinType type = ua::BuiltinType::Null;
    QVariant value;
};

// dataType is the node's data type as the client reads it ("Int32"). Types
// whose name holds "String", "Int", "Float", "Double" or "Boolean" are
// written; Boolean takes the words of Protocols::ParseBool, integers must fit
// their width, Float must fit single precision, and reals must be finite.
Converted Convert(const QString& dataType, const QString& text);

}  // namespace OpcUaWriteValue
