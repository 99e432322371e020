#pragma once

#include "protocol_data.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// An EtherNet/IP tag is a typed field at a byte offset of the input or output
// assembly. Values travel through the gateway as text; these functions are
// the only place that knows their byte forms (little-endian). Every function
// writes its outputs only on success and reports one message otherwise.
namespace EthernetIpValueCodec {

constexpr int kMaxAssemblySize = 512;

struct TagLayout {
    QString assembly;  // "Input" or "Output"
    QString dataType;  // trimmed, upper case
    int offset = 0;
    int width = 0;
    int bit = 0;
};

QStringList DataTypes();

bool ResolveLayout(const ProtocolTag& tag, int assemblySize, TagLayout* layout, QString* error);
bool ValidateTag(const ProtocolTag& tag, int assemblySize, QString* error);
// Writes the value's bytes into image at the tag's place (resolved against
// the image's size); a BOOL changes only its bit.
bool Encode(const ProtocolTag& tag, const QString& text, QByteArray* image, QString* error);
// Reads a value with a layout resolved once per connection.
bool DecodeLayout(const TagLayout& layout, const QByteArray& bytes, QString* value, QString* error);
bool Decode(const ProtocolTag& tag, const QByteArray& bytes, QString* value, QString* error);

}  // namespace EthernetIpValueCodec
