#include "opc_ua_endpoint_choice.h"

namespace OpcUaEndpointChoice {

ua::MessageSecurityMode SecurityModeFromText(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("None"))
        return ua::SecurityModeNone;
    if (text == QLatin1String("Sign"))
        return ua::SecurityModeSign;
    if (text == QLatin1String("SignAndEncrypt"))
        return ua::SecurityModeSignAndEncrypt;
    return ua::SecurityModeInvalid;
}

qsizetype Choose(const QList<ua::EndpointDescription>& endpoints, const QString& policy, const QString& mode)
{
    const ua::MessageSecurityMode wanted = SecurityModeFromText(mode);
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        const QString uri = QString::fromUtf8(endpoints[i].securityPolicyUri);
        if (uri.mid(uri.lastIndexOf(QLatin1Char('#')) + 1) == policy && endpoints[i].securityMode == wanted)
            return i;
    }
    return -1;
}

}  // namespace OpcUaEndpointChoice
