#include "service_health.h"

namespace runtime {

QJsonObject ServiceHealth::ToJson() const
{
    return {{"userLoggedIn", userLoggedIn},
            {"protocols", protocols},
            {"connected", connected},
            {"disconnected", disconnected},
            {"error", error},
            {"logWriteError", logWriteError}};
}

}  // namespace runtime
