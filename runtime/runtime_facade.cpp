#include "runtime_facade.h"

namespace runtime {

QString RuntimeFacade::SessionRestoreState() const
{
    return QStringLiteral("signedOut");
}

bool RuntimeFacade::IsAttachedToService() const
{
    return false;
}

bool RuntimeFacade::StopService()
{
    return false;
}

}  // namespace runtime
