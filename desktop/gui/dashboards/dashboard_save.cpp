// The MQTT dashboard generation run: started on the main thread, carried out
// by the dashboard pipeline on a worker of the global pool, its end reported
// back on the main thread. One run at a time.
#include "dashboards/dashboard_controller.h"

#include "dashboard_asset_service.h"
#include "dashboard_history.h"
#include "protocol_if.h"
#include "protocol_manager.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kOkKey = QStringLiteral("ok");
const QString kError = QStringLiteral("error");
const QString kSaving = QStringLiteral("dashboardSaving");

QVariantMap RunDashboardPipeline(const ProtocolData& data, const QString& accessToken, const QString& userId)
{
    QVariantMap result{{kOkKey, false}};
    QString error;
    if (DashboardAssetService().GenerateCompileAndUpload(data, accessToken, userId, error))
        result.insert(kOkKey, true);
    else
        result.insert(kError, error);
    return result;
}

}  // namespace

DashboardController::DashboardController(runtime::RuntimeFacade& runtime, Commit commit, QObject* parent)
    : QObject(parent), runtime(runtime), commit(std::move(commit))
{
}

QVariantMap DashboardController::CommitAndStartSave(const QVariantList& payload, const QString& protocol)
{
    if (saveRunning)
        return SaveAlreadyRunning();
    const QFuture<bool> committed = commit(payload);
    const auto start = [this, protocol](const QFuture<bool>& answered) {
        if (answered.resultCount() == 0 || !answered.result())
            return QVariantMap{{kOkKey, false}, {kError, tr("Could not save links changes.")}};
        return StartSave(protocol);
    };
    if (committed.isFinished())
        return start(committed);
    // The run counts from the click on: the editor shows it saving and a
    // second save is told it is running.
    saveRunning = true;
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, start] {
        watcher->deleteLater();
        saveRunning = false;
        const QVariantMap started = start(watcher->future());
        if (!started.value(kOkKey).toBool())
            emit saveFinished(started);
    });
    watcher->setFuture(committed);
    return {{kOkKey, true}, {kSaving, true}};
}

QVariantMap DashboardController::SaveAlreadyRunning()
{
    return {{kOkKey, false}, {kError, tr("Dashboard save is already running.")}, {kSaving, true}};
}

QVariantMap DashboardController::StartSave(const QString& protocol)
{
    QVariantMap result{{kOkKey, false}};
    if (saveRunning)
        return SaveAlreadyRunning();
    ProtocolManager* protocols = runtime.Protocols();
    if (!protocols->NameExists(protocol)) {
        result.insert(kError, tr("MQTT protocol does not exist."));
        return result;
    }
    const ProtocolData data = protocols->Instances().value(protocol)->GetProperties().result();
    if (data.type != ProtocolType::Mqtt || !data.customData.value(DashboardHistory::kDashboardEnabledKey).toBool()) {
        result.insert(kError, tr("Selected MQTT protocol does not have dashboard generation enabled."));
        return result;
    }
    // An attached service holds the session itself and hands out no token.
    const QString accessToken = runtime.Session()->GetAccessToken();
    const QString userId = runtime.Session()->GetUserId();
    if (accessToken.isEmpty() || userId.isEmpty()) {
        result.insert(kError, tr("Dashboard generation needs a session held by this application, which is not the "
                                 "case while attached to the Korvane service."));
        return result;
    }

    auto* watcher = new QFutureWatcher<QVariantMap>(this);
    connect(watcher, &QFutureWatcher<QVariantMap>::finished, this, [this, watcher] {
        const QVariantMap finished = watcher->result();
        saveRunning = false;
        emit saveFinished(finished);
        watcher->deleteLater();
    });
    saveRunning = true;
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), RunDashboardPipeline, data, accessToken,
                                         userId));
    return {{kOkKey, true}, {kSaving, true}};
}
