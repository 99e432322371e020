#pragma once

// Test helpers shared by the driver tests of the serial, socket and REST
// folders: a recorder of what a driver reports, and the peer programs (socat,
// a Python stub) that play the devices.
#include "protocol_if.h"
#include "test_support.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>

#include <memory>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// A JSON-line protocol with its settings and one tag per entry of variables
// (tag name to the JSON member it reads and writes).
inline ProtocolData JsonLineData(const QString& name, const QMap<QString, QVariant>& settings,
                                 const QMap<QString, QString>& variables)
{
    ProtocolData data;
    data.name = name;
    data.customData = settings;
    for (auto it = variables.begin(); it != variables.end(); ++it)
        data.AddNewTag(TestSupport::MakeTag(it.key(), {{"Variable", it.value()}}));
    return data;
}

// The value the protocol holds for its tag now.
inline QString TagValue(ProtocolIf& protocol, const QString& tag)
{
    return protocol.GetProperties().result().GetTagByName(tag).value;
}

// Records the status changes and changed tag values of one protocol.
class DriverProbe {
public:
    explicit DriverProbe(ProtocolIf& protocol)
    {
        QObject::connect(&protocol, &ProtocolIf::ProtocolStatusChanged, &context,
                         [this](const QString&, const QString& status, bool user_requested) {
                             statuses << status;
                             userRequested << user_requested;
                         });
        QObject::connect(&protocol, &ProtocolIf::ValueChanged, &context,
                         [this](const QString&, const QString& tag, const QString& value, std::optional<QString>) {
                             values << tag + "=" + value;
                         });
    }

    bool WaitForStatus(const QString& status, int count = 1, int timeout_ms = 5000)
    {
        return TestSupport::WaitUntil([&] { return statuses.count(status) >= count; }, timeout_ms);
    }

    bool WaitForValues(int count, int timeout_ms = 5000)
    {
        return TestSupport::WaitUntil([&] { return values.size() >= count; }, timeout_ms);
    }

    QStringList statuses;
    QList<bool> userRequested;
    QStringList values;

private:
    QObject context;
};

// A peer program started by a test; its output is collected while the test
// waits, and it is killed when the test ends.
class PeerProcess {
public:
    ~PeerProcess() { Stop(); }

    bool Start(const QString& program, const QStringList& arguments)
    {
        process = std::make_unique<QProcess>();
        process->start(program, arguments);
        return process->waitForStarted(5000);
    }

    void Stop()
    {
        if (!process)
            return;
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        process.reset();
    }

    // Waits until the program wrote text on standard output (or, with
    // from_stderr, on standard error).
    bool WaitForOutput(const QByteArray& text, bool from_stderr = false, int timeout_ms = 5000)
    {
        return TestSupport::WaitUntil(
            [&] {
                Collect();
                return (from_stderr ? errors : output).contains(text);
            },
            timeout_ms);
    }

    QByteArray Output()
    {
        Collect();
        return output;
    }

    void ClearOutput()
    {
        Collect();
        output.clear();
    }

    void Write(const QByteArray& bytes)
    {
        process->write(bytes);
        process->waitForBytesWritten(5000);
    }

private:
    void Collect()
    {
        if (!process)
            return;
        output += process->readAllStandardOutput();
        errors += process->readAllStandardError();
    }

    std::unique_ptr<QProcess> process;
    QByteArray output;
    QByteArray errors;
};

// A socat pty pair linked at device_link (the gateway's port) and peer_link
// (the device's side).
inline bool StartPtyPair(PeerProcess& socat, const QString& device_link, const QString& peer_link)
{
    return socat.Start("socat",
                       {"-d", "-d", "pty,raw,echo=0,link=" + device_link, "pty,raw,echo=0,link=" + peer_link}) &&
           socat.WaitForOutput("starting data transfer loop", true);
}

// A socat TCP server on the loopback port that sends what the test writes to
// it and prints what it receives; it serves one connection.
inline bool StartTcpServer(PeerProcess& socat, quint16 port)
{
    return socat.Start("socat", {"-d", "-d", QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port), "STDIO"}) &&
           socat.WaitForOutput("listening on", true);
}

// A loopback port that nothing listens on (for now).
inline quint16 FreeLoopbackPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}
