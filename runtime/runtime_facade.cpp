#include "runtime_facade.h"

#include "log_manager.h"
#include "protocol_manager.h"

namespace runtime {

QString RuntimeFacade::SessionRestoreState() const
{
    return QStringLiteral("signedOut");
}

QString RuntimeFacade::SessionRestoreFailure() const
{
    return {};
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

QFuture<QVariantMap> RuntimeFacade::ImportConfig(const QString& path)
{
    return QtFuture::makeReadyFuture(ImportConfigFromPath(path));
}

QFuture<bool> RuntimeFacade::WriteProtocols(QList<ProtocolWrite> writes)
{
    ProtocolManager& manager = *Protocols();
    QList<ProtocolWrite> written;
    bool accepted = true;
    for (ProtocolWrite& write : writes) {
        const auto instance = manager.Instances().value(write.name);
        if (!instance) {
            accepted = false;
            break;
        }
        ProtocolData before = instance->GetProperties().result();
        before.changed = true;
        if (write.base)
            ChangeFrom(write.name, *write.base);
        if (!manager.SetProtocolData(write.name, std::move(write.data), false)) {
            accepted = false;
            break;
        }
        written.append({write.name, std::move(before), std::nullopt});
    }
    // Half a change (a link without its way back) must not stay behind.
    for (auto back = written.rbegin(); !accepted && back != written.rend(); ++back) {
        const ProtocolType type = back->data.type;
        if (!manager.SetProtocolData(back->name, std::move(back->data), false))
            LogManager::Instance()->logError(back->name, ProtocolIf::GetStringTypeFromProtocolType(type),
                                             QStringLiteral("Could not put back the tags and links of a refused commit"));
    }
    return QtFuture::makeReadyFuture(accepted);
}

}  // namespace runtime
