#pragma once

#include "protocol_data.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

// The configuration JSON of each protocol (as ProtocolManager's
// ProtocolDataToJson writes it), kept between calls. Every listing and every
// save converts the whole live set, and one protocol can hold megabytes of
// settings: what still shares its storage with the data converted last time
// under the same name cannot have changed, so its JSON is taken again. A
// setting or a tag that was written to since is converted anew. Copies of
// the data converted keep that storage alive, so a reused address is never
// mistaken for the old value. Used on one thread at a time.
class ProtocolJsonCache {
public:
    QJsonObject ToJson(const ProtocolData& data);
    void Forget(const QString& name);
    // Takes over what other converted, replacing what this one kept under
    // the same names: conversions made on another thread, handed over once
    // that thread is done with them.
    void Adopt(ProtocolJsonCache&& other);

private:
    struct Converted {
        ProtocolData data;
        QJsonObject json;
        QJsonObject settings;
        QHash<QString, QJsonObject> tags;
    };

    QJsonObject SettingsJson(const ProtocolData& data, const Converted* previous) const;

    QHash<QString, Converted> converted;
};
