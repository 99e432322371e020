#pragma once

#include "ua_services.h"

#include <QList>
#include <QString>

// Which of a server's endpoints the client connects to.
namespace OpcUaEndpointChoice {

// "None" and the empty text give None, "Sign" and "SignAndEncrypt" their
// modes (exact case); anything else gives Invalid, which no endpoint offers.
ua::MessageSecurityMode SecurityModeFromText(const QString& text);

// The index of the first endpoint, in the server's order, whose policy URI
// ends in "#" + policy (or is policy, when it holds no "#") and whose mode is
// the one mode names; -1 when none matches.
qsizetype Choose(const QList<ua::EndpointDescription>& endpoints, const QString& policy, const QString& mode);

}  // namespace OpcUaEndpointChoice
