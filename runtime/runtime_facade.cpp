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

quint64 RuntimeFacade::ProtocolRevision(const QString&) const
{
    return 0;
}

void RuntimeFacade::ChangeFrom(const QString&, quint64) {}

}  // namespace runtime
