#pragma once

#include <QString>

// The address a broker's host name stands for, as the library's connect
// would take it (the first the resolver gives), or why there is none.
struct BrokerAddress {
    QString address;
    QString error;

    // Asks the resolver: blocks for as long as the name server keeps silent,
    // so it is made on a thread of its own (see Protocols::PeerCall).
    static BrokerAddress LookUp(const QString& host);
};
