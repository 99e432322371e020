#pragma once

#include "dashboard_asset_client.h"
#include "dashboard_assets.h"
#include "protocol_data.h"

#include <QString>

// The whole dashboard pipeline in one blocking call, for a worker thread:
// check the request, describe the protocol, have the page generated, compile
// it and upload it under the user's identity, then remove every file it
// wrote. A failed stage is logged by name only: the reason goes back in
// error, since it may hold what the generator sent.
class DashboardAssetService {
public:
    explicit DashboardAssetService(DashboardAssetClient client = DashboardAssetClient()) : client(client) {}

    bool GenerateCompileAndUpload(const ProtocolData& data, const QString& access_token, const QString& user_id,
                                  QString& error) const;
    bool ValidateRequest(const ProtocolData& data, const QString& access_token, const QString& user_id,
                         QString& error) const;
    bool CompileAssets(const DashboardAssetResponse& response, const QString& outputName, DashboardAssetFiles& files,
                       QString& error) const;
    bool UploadRcc(const DashboardAssetFiles& files, const QString& access_token, const QString& user_id,
                   QString& error) const;

private:
    DashboardAssetClient client;
};
