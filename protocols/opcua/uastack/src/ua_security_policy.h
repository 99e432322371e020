// The security policies the library speaks, one row each. Only None is built; a policy that signs or
// encrypts adds its row together with its algorithms.
#pragma once

#include <QByteArray>

namespace ua {

struct SecurityPolicy {
    const char *uri;
    const char *shortName;
    int securityMode;  // the MessageSecurityMode its endpoints offer
};

// The policy of this URI, or null when the library does not speak it.
const SecurityPolicy *findSecurityPolicy(const QByteArray &uri);
const SecurityPolicy &securityPolicyNone();

}  // namespace ua
