#pragma once

// A private /24 for the discovery tests: a bridge with 198.18.42.1 in the
// test's own network namespace, and each live host in a namespace of its own
// on a veth pair into the bridge. Addresses no host holds stay silent.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class TestLan {
public:
    static QString address(int octet) { return QStringLiteral("198.18.42.%1").arg(octet); }

    ~TestLan();
    bool create(QString* error);
    bool addHost(int octet, QString* error);
    // A permanent neighbour entry for an address no host answers on.
    bool plantNeighbor(int octet, const QString& mac, QString* error);
    // The command prefix that runs a program inside a host's namespace.
    QStringList enter(int octet) const;

private:
    std::map<int, std::unique_ptr<QProcess>> holders_;
};

// Runs a program to its end; false with its output in *error when it fails.
bool runProgram(const QString& program, const QStringList& arguments, QString* error);
