#include "dashboard_asset_service.h"

#include "log_manager.h"
#include "mqtt_dashboard_json_builder.h"
#include "qt_resource_compiler.h"

#include <QCoreApplication>
#include <QFile>

namespace {

QString TrAssetService(const char* text)
{
    return QCoreApplication::translate("DashboardAssetService", text);
}

// The stage only: neither the token nor the page (with the broker password)
// nor a text the generator chose reaches the log.
void LogFailedStage(const char* stage)
{
    LogManager::Instance()->logError(QStringLiteral("Dashboard"), QStringLiteral("MQTT_DASHBOARD"),
                                     QStringLiteral("Dashboard generation failed."), QLatin1String(stage), QString());
}

}  // namespace

bool DashboardAssetService::ValidateRequest(const ProtocolData& data, const QString& access_token,
                                            const QString& user_id, QString& error) const
{
    if (data.type != ProtocolType::Mqtt) {
        error = TrAssetService("Dashboard generation is only available for MQTT protocols.");
        return false;
    }
    if (access_token.isEmpty() || user_id.isEmpty()) {
        error = TrAssetService("A signed-in user is required to upload dashboards.");
        return false;
    }
    if (data.tags.isEmpty()) {
        error = TrAssetService("At least one MQTT tag is required to generate a dashboard.");
        return false;
    }
    return true;
}

bool DashboardAssetService::CompileAssets(const DashboardAssetResponse& response, const QString& outputName,
                                          DashboardAssetFiles& files, QString& error) const
{
    return QtResourceCompiler().Compile(response, outputName, files, error);
}

bool DashboardAssetService::UploadRcc(const DashboardAssetFiles& files, const QString& access_token,
                                      const QString& user_id, QString& error) const
{
    QFile rcc(files.rccPath);
    if (!rcc.open(QIODevice::ReadOnly)) {
        error = TrAssetService("Could not read compiled dashboard RCC: %1").arg(rcc.errorString());
        return false;
    }
    // The account service files it under the user id as given.
    return client.UploadDashboardRcc(rcc.readAll(), QStringLiteral("%1.rcc").arg(user_id), access_token, user_id,
                                     error);
}

bool DashboardAssetService::GenerateCompileAndUpload(const ProtocolData& data, const QString& access_token,
                                                     const QString& user_id, QString& error) const
{
    if (!ValidateRequest(data, access_token, user_id, error)) {
        LogFailedStage("validate request");
        return false;
    }
    const QJsonDocument dashboard = MqttDashboardJsonBuilder().Build(data);
    DashboardAssetResponse response;
    if (!client.GenerateDashboardAssets(dashboard, access_token, user_id, response, error)) {
        LogFailedStage("generate dashboard assets");
        return false;
    }
    DashboardAssetFiles files;
    if (!CompileAssets(response, user_id, files, error)) {
        LogFailedStage("compile dashboard assets");
        return false;
    }
    const bool uploaded = UploadRcc(files, access_token, user_id, error);
    if (!uploaded)
        LogFailedStage("upload dashboard rcc");
    QtResourceCompiler::Cleanup(files);
    return uploaded;
}
