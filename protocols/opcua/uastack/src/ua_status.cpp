#include "ua_status.h"

namespace ua {

QString statusName(StatusCode code)
{
    switch (code) {
#define UA_STATUS_NAME(name, value) \
    case value:                     \
        return QStringLiteral(#name);
        UA_STATUS_CODES(UA_STATUS_NAME)
#undef UA_STATUS_NAME
    }
    return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
}

}  // namespace ua
