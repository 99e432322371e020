// The standard nodes every server carries: the folders, the Server object with its namespace table and
// status, and the types and reference types the library uses.
#pragma once

#include <QStringList>

#include "ua_address_space.h"

namespace ua {

// What the standard nodes report about the server; it must outlive the address space.
struct ServerIdentity {
    QStringList namespaces;
    QByteArray applicationUri;
    QByteArray applicationName;
    int64_t startTime = 0;
};

void addNamespaceZero(AddressSpace &space, const ServerIdentity *identity);

}  // namespace ua
