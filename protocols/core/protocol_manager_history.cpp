// Dashboard history routing of the manager: the seam where requests that a
// protocol received are answered from the linked SQL protocol. Until routing
// is in place no request is answered; activeHistoryRequests stays empty.
#include "protocol_manager.h"

void ProtocolManager::DashboardHistoryRequestReceived(QString, QString, DashboardHistoryRequest)
{
}
