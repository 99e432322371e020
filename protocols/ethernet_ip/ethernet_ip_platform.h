#pragma once

#include "ethernet_ip_cip_translation.h"

#include "vorn/platform.h"

#include <cstdint>

// Binds the vorn stack to the system: the POSIX host table with its socket
// entries wrapped, so that the stack's fixed ports (TCP 44818, UDP 2222) and,
// for the adapter, its fixed assembly instances become the ones a protocol
// is configured with. The mapping is a per-thread scope that every stack
// call of a driver runs inside; calls outside a scope pass unchanged.
namespace EthernetIpPlatform {

enum class PortRole { Adapter = 0, Scanner = 1 };

// Registers the wrapped table once per process; later calls return 0.
vorn_status Initialize();

// The port and instance mapping of the calling thread while it lives; scopes
// nest, and the previous one comes back when this one ends.
class ScopedPorts {
public:
    ScopedPorts(PortRole role, std::uint16_t tcpPort, std::uint16_t udpPort,
                const EthernetIpCipTranslation::AdapterInstances& instances);
    ~ScopedPorts();
    ScopedPorts(const ScopedPorts&) = delete;
    ScopedPorts& operator=(const ScopedPorts&) = delete;

    struct State {
        bool active = false;
        PortRole role = PortRole::Adapter;
        std::uint16_t tcpPort = 0;
        std::uint16_t udpPort = 0;
        EthernetIpCipTranslation::AdapterInstances instances;
    };

private:
    State previous;
};

}  // namespace EthernetIpPlatform
