#pragma once

// Peers and probes for the EtherNet/IP driver tests: a vorn adapter polled on
// its own thread as a device, free port pairs, a driver made through the
// registry on the test's thread with its values and statuses recorded, the
// event log's files, and the npm client st-ethernet-ip.
#include "driver_recorder.h"
#include "ethernet_ip_platform.h"
#include "log_capture.h"
#include "log_file_wait.h"
#include "npm_peers.h"
#include "protocol_if.h"
#include "test_support.h"

#include "vorn/adapter.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace EthernetIpTest {

using TestSupport::MakeTag;
using TestSupport::Spin;
using TestSupport::WaitUntil;

// A TCP port and a UDP port that were free a moment ago.
struct Ports {
    quint16 tcp = 0;
    quint16 udp = 0;
};
Ports FreePorts();

// A tag of an assembly: Assembly, Offset, DataType and (when given) Bit.
ProtocolTag AssemblyTag(const QString& name, const QString& assembly, int offset, const QString& type, int bit = -1);
ProtocolData MakeProtocol(const QString& name, const QMap<QString, QVariant>& settings,
                          const QList<ProtocolTag>& tags);

// A vorn adapter on 127.0.0.1 at the given ports with the fixed instances,
// polled every millisecond on its own thread.
class VornDevice {
public:
    VornDevice(Ports ports, uint16_t inputSize, uint16_t outputSize);
    ~VornDevice();
    bool Started() const { return status == VORN_OK; }
    // Stops polling: the device goes silent but keeps its sockets.
    void Silence();
    void SetInput(const std::vector<uint8_t>& bytes);
    void SetOutput(const std::vector<uint8_t>& bytes);
    // Every output image the device received, oldest first.
    std::vector<std::vector<uint8_t>> Outputs();

private:
    void Run();
    EthernetIpPlatform::ScopedPorts Scope() const;

    Ports ports;
    vorn_adapter* adapter = nullptr;
    vorn_status status = VORN_ERR_NOT_OPEN;
    std::mutex adapterMutex;  // held around every call into the adapter on the poll thread
    std::mutex mutex;
    std::vector<uint8_t> input;
    std::vector<std::vector<uint8_t>> outputs;
    std::atomic<bool> running{true};
    std::thread thread;
};

using TestSupport::ValueEvent;
// A driver made through the protocol registry, living on the test's thread.
using Driver = TestSupport::DriverRecorder;

// Error lines as "protocol: message (details)", mirrored from the event log
// by LogCapture (installed by the test main); LogCapture::Clear() forgets them.
int CountLoggedErrors(const QString& fragment);
bool WaitForLoggedError(const QString& fragment, int timeout_ms = 5000);

// Runs a script of the tests' npm folder with node and the npm test peers
// (MissingNpmPeers() says whether they are installed); its exit code and output.
int RunNode(const QString& script, const QStringList& arguments, QString* output, int timeout_ms = 60000);
QString NpmScript(const QString& script);

}  // namespace EthernetIpTest
