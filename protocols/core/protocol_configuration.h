#pragma once

#include "protocol_data.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

// A protocols object parsed without touching the running set.
struct StagedConfiguration {
    QList<ProtocolData> protocols;  // in the key order of the staged object
    QVariantMap summaries;          // name -> {"type": display name, "icon": icon}
};

// The outcome of swapping the running protocol set for another.
struct ReplaceResult {
    enum Outcome : std::int32_t {
        Applied = 0,
        Unchanged = 1,
        Rejected = 2,
        NotPersisted = 3,
    };

    Outcome outcome = Rejected;
    QVariantMap summaries;
    QString message;
    // The protocols that are new or differ from the live ones of their names.
    QStringList replaced;
};

