#include "discovery_logging.h"

Q_LOGGING_CATEGORY(lcNetworkScanner, "korvane.discovery.network_scanner")
Q_LOGGING_CATEGORY(lcPortScanner, "korvane.discovery.port_scanner")
Q_LOGGING_CATEGORY(lcProtocolDetector, "korvane.discovery.protocol_detector")
Q_LOGGING_CATEGORY(lcProtocolDiscoveryManager, "korvane.discovery.manager")
