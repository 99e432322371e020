#include "bench_attached_service.h"

#include "remote_runtime.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

QString AttachedService::Start(const QJsonObject& protocols, int attachTimeoutMs)
{
    QDir().mkpath(root.path() + "/config");
    QFile file(root.path() + "/config/configuration.json");
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"revision", 1}, {"protocols", protocols}})
                       .toJson()) <= 0)
        return QStringLiteral("cannot write the configuration");
    file.close();
    service = std::make_unique<KorvaneProcesses::Service>(root.path());
    if (!service->Start())
        return QStringLiteral("the service did not start");
    auto remote = std::make_unique<ipc::RemoteRuntime>();
    QString error;
    if (!remote->Attach(service->Endpoint(), &error, attachTimeoutMs))
        return QStringLiteral("attach failed: ") + error;
    viewModel = std::make_unique<ViewModel>(&model, nullptr, std::move(remote));
    return {};
}
