#include "ua_security_policy.h"

#include "ua_services.h"

namespace ua {

namespace {

const SecurityPolicy k_policies[] = {
    {"http://opcfoundation.org/UA/SecurityPolicy#None", "None", SecurityModeNone},
};

}  // namespace

const SecurityPolicy *findSecurityPolicy(const QByteArray &uri)
{
    for (const SecurityPolicy &policy : k_policies)
        if (uri == policy.uri)
            return &policy;
    return nullptr;
}

const SecurityPolicy &securityPolicyNone()
{
    return k_policies[0];
}

}  // namespace ua
