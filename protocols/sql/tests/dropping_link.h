#pragma once

#include <QString>

// A network namespace of its own for a peer, joined to the test's by a
// virtual link, that the test can cut off by having the namespace drop
// every packet of the link (an nftables rule), as a pulled cable or a dead
// route would: nothing closes the connections and nothing answers. Needs
// root, "ip" and "nft"; everything is removed when the object goes.
class DroppingLink {
public:
    DroppingLink();
    ~DroppingLink();
    DroppingLink(const DroppingLink&) = delete;
    DroppingLink& operator=(const DroppingLink&) = delete;

    // Empty when the link is up, else why it could not be made.
    QString Error() const { return error; }
    QString Namespace() const { return name; }
    // The peer's address in the namespace.
    QString PeerAddress() const { return peer; }
    // Starts or stops dropping the link's packets; false when nft failed.
    bool Drop(bool dropping);

private:
    QString name;
    QString outer;
    QString peer;
    QString error;
};
