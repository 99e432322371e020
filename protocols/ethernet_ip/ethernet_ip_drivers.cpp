// Registers the two EtherNet/IP drivers with the protocol registry before
// main. The library is static, so its link interface names the symbol below
// as undefined: every program that links the library keeps this object.
#include "ethernet_ip_adapter.h"
#include "ethernet_ip_scanner.h"

namespace {

bool RegisterEthernetIpDrivers()
{
    ProtocolIf::RegisterDriver<EthernetIpScanner>(ProtocolType::EthernetIpScanner,
                                                  QStringLiteral("EtherNet/IP Scanner"));
    ProtocolIf::RegisterDriver<EthernetIpAdapter>(ProtocolType::EthernetIpAdapter,
                                                  QStringLiteral("EtherNet/IP Adapter"));
    return true;
}

}  // namespace

extern "C" {
extern const bool korvane_ethernet_ip_drivers_registered;
const bool korvane_ethernet_ip_drivers_registered = RegisterEthernetIpDrivers();
}
