#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

// Two linked pseudo-terminals made by socat (found on PATH), reachable under
// two fixed link paths. The pair lives as long as this object: destroying it
// stops socat and removes the links that still point at its terminals.
//
// A link path that already exists is replaced only when it is a link to a
// pseudo-terminal owned by this process's user (a pair this gateway made
// earlier); anything else at that path belongs to someone else and the pair
// is not created, so the gateway never opens a device someone planted there.
class VirtualSerialPair : public QObject {
    Q_OBJECT

public:
    // Blocks up to about two seconds while socat starts and makes the links.
    VirtualSerialPair(const QString& firstLink, const QString& secondLink, QObject* parent);
    ~VirtualSerialPair() override;

    // The link paths in the order given, or empty when the pair could not be
    // made (a warning on the diagnostic message log says why).
    QStringList Links() const { return links; }

private:
    bool Create(const QStringList& wanted);
    void StopSocat();

    QProcess* socat = nullptr;
    QStringList links;
    QStringList targets;  // the terminal each link pointed at once made
};
