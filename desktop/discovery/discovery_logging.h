#pragma once

#include <QLoggingCategory>

// Discovery logs through its own categories at info level, not the event log.
Q_DECLARE_LOGGING_CATEGORY(lcNetworkScanner)
Q_DECLARE_LOGGING_CATEGORY(lcPortScanner)
Q_DECLARE_LOGGING_CATEGORY(lcProtocolDetector)
Q_DECLARE_LOGGING_CATEGORY(lcProtocolDiscoveryManager)
