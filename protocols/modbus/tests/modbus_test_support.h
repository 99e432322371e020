#pragma once

#include "driver_recorder.h"
#include "protocol_if.h"
#include "test_support.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Peers and probes for the Modbus driver tests: a pymodbus server, mbpoll,
// the event log, and a driver instance on the test's thread.
namespace ModbusTest {

using TestSupport::Spin;
using TestSupport::WaitUntil;

// The pymodbus server of modbus_peer.py, stopped with the object.
class PeerServer {
public:
    ~PeerServer() { Stop(); }
    // Modbus TCP on 127.0.0.1 at a free port.
    bool StartTcp(const QStringList& options = {});
    // Modbus RTU on a serial device.
    bool StartRtu(const QString& device, const QStringList& options = {});
    void Stop();
    // Sends one command line and returns the answer line (empty on time-out).
    QString Command(const QString& line);
    // "get" as a number, -1 when the answer is not a value.
    int Get(int unit, const QString& table, int address);
    bool Set(int unit, const QString& table, int address, int value);
    int Count(int functionCode);
    int Port() const { return port; }

private:
    bool Start(const QStringList& arguments);
    QString ReadLine(int timeout_ms);

    QProcess process;
    int port = 0;
};

struct MbpollResult {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs mbpoll once (it is given -1) with arguments, bounded by timeout_ms,
// processing events meanwhile.
MbpollResult RunMbpoll(const QStringList& arguments, int timeout_ms = 5000);
// The value mbpoll printed for reference, or empty.
std::optional<int> MbpollValue(const MbpollResult& result, int reference);

// Errors the drivers logged, as "protocol: message (details)", from the
// event log's mirror. Installed by the test main.
QStringList LoggedErrors();
void ClearLoggedErrors();
bool WaitForLoggedError(const QString& fragment, int timeout_ms = 5000);
// Waits for a line of the log files that holds every fragment (the files are
// flushed every two seconds).
bool WaitForLogFileLine(const QStringList& fragments, int timeout_ms = 6000);
// Points the event log at a private directory and mirrors errors to
// LoggedErrors(); call once before anything logs.
void SetUpEventLog(const QString& root);

ProtocolTag MakeTag(const QString& name, int registerType, int address, int unitId = 1);
ProtocolData MakeProtocol(const QString& name, const QMap<QString, QVariant>& settings,
                          const QList<ProtocolTag>& tags);

// One value change as the driver reported it.
using TestSupport::ValueEvent;
using Driver = TestSupport::DriverRecorder;

}  // namespace ModbusTest
