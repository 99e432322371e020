#pragma once

#include "configuration_document.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>

namespace runtime {

// Writes configuration documents byte for byte as EncodeConfiguration does,
// keeping the text of each protocol entry it wrote. Every save writes the
// whole file, and one entry can run to megabytes: only the entries that
// differ from those of the last document are written again. Used on one
// thread.
class ConfigurationEncoder {
public:
    QByteArray Encode(const ConfigurationDocument& document);

private:
    struct Written {
        QJsonValue entry;
        QByteArray text;
    };

    QHash<QString, Written> written;
};

}  // namespace runtime
