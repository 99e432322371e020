// The runner object: start and stop, the hourly due check, the hand-over of
// a cycle to its thread, and the path of its updates.
#include "sql_ai_report_runner.h"

#include "log_manager.h"
#include "protocol_if.h"
#include "report_settings_check.h"
#include "sql_ai_report_cycles.h"
#include "sql_ai_report_settings.h"
#include "sql_connection_settings.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QTimer>

namespace {

constexpr int kDueCheckIntervalMs = 3600000;
constexpr qint64 kDaySeconds = 86400;

QString BoolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

SqlAiReportRunner::SqlAiReportRunner(const QString& connection_name, UpdateCallback callback, QObject* parent)
    : QObject(parent),
      connectionName(connection_name),
      updateCallback(std::move(callback)),
      cancelFlag(std::make_shared<std::atomic<bool>>(false)),
      owner(std::make_shared<Owner>())
{
    owner->runner = this;
}

SqlAiReportRunner::~SqlAiReportRunner()
{
    // A cycle under way is told to stop and left to end on its own thread:
    // it may be waiting on a server that never answers.
    if (!sharesCancelFlag)
        cancelFlag->store(true, std::memory_order_release);
    std::lock_guard guard(owner->lock);
    owner->runner = nullptr;
}

void SqlAiReportRunner::Start(const ProtocolData& data)
{
    UpdateData(data);
    if (!IsEnabled()) {
        LogStep(QStringLiteral("AI report runner disabled by configuration; scheduler stopped."));
        Stop();
        return;
    }
    if (HeldBySettings()) {
        Stop();
        return;
    }
    EnsureInitialScheduleAnchors(protocolData.customData, QDateTime::currentDateTimeUtc());
    if (!dueCheckTimer) {
        dueCheckTimer = new QTimer(this);
        dueCheckTimer->setInterval(kDueCheckIntervalMs);
        connect(dueCheckTimer, &QTimer::timeout, this, [this] { RunPreparation(false); });
    }
    if (!dueCheckTimer->isActive()) {
        dueCheckTimer->start();
        LogStep(QStringLiteral("AI report scheduler started (%1 ms due-check interval).")
                    .arg(dueCheckTimer->interval()));
    }
}

void SqlAiReportRunner::UpdateData(const ProtocolData& data)
{
    protocolData = data;
}

void SqlAiReportRunner::Stop()
{
    if (dueCheckTimer && dueCheckTimer->isActive()) {
        dueCheckTimer->stop();
        LogStep(QStringLiteral("AI report scheduler stopped."));
    }
}

bool SqlAiReportRunner::HeldBySettings()
{
    using SqlAiReportSettings::kLastError;
    // A file written by hand or by an older version may hold settings the
    // service refuses from any client: they hold back the report, never the
    // history the protocol stores.
    const QJsonObject settings = Protocols::ReportSettingsOf(protocolData.customData);
    const QString refused = Protocols::BadReportSetting(protocolData.name, settings, settings).value_or(QString());
    const QString recorded = protocolData.customData.value(kLastError).toString();
    if (refused.isEmpty()) {
        if (!heldFor.isEmpty() && recorded == heldFor)
            ApplyCustomDataUpdates({{kLastError, QString()}});
        heldFor.clear();
        return false;
    }
    if (refused != heldFor) {
        heldFor = refused;
        LogManager::Instance()->logError(protocolData.name, ProtocolTypeName(),
                                         QStringLiteral("AI report not run: its settings are refused"), QString(),
                                         refused);
    }
    if (recorded != refused)
        ApplyCustomDataUpdates({{kLastError, refused}});
    return true;
}

bool SqlAiReportRunner::IsEnabled() const
{
    return protocolData.customData.value(QStringLiteral("AiReportsEnabled")).toBool();
}

void SqlAiReportRunner::EnsureInitialScheduleAnchors(QMap<QString, QVariant> custom_data, const QDateTime& now)
{
    using namespace SqlAiReportSettings;
    const QString nowText = UtcText(now);
    QMap<QString, QVariant> updates;
    if (!ParseUtcTimestamp(custom_data.value(kLastRunUtc).toString()).isValid())
        updates.insert(kLastRunUtc, nowText);
    if (custom_data.value(kIsolationForestEnabled).toBool()
        && !ParseUtcTimestamp(custom_data.value(kLastTrainUtc).toString()).isValid())
        updates.insert(kLastTrainUtc, nowText);
    if (updates.isEmpty())
        return;
    LogStep(QStringLiteral("Initialized AI report schedule anchor timestamps."));
    ApplyCustomDataUpdates(updates);
}

void SqlAiReportRunner::RunPreparation(bool force)
{
    using namespace SqlAiReportSettings;
    if (!IsEnabled() || running)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    LogStep(QStringLiteral("Runner cycle started at %1 (force=%2).").arg(UtcText(now), BoolText(force)));
    const QMap<QString, QVariant>& settings = protocolData.customData;
    DueTasks tasks;
    tasks.train = settings.value(kIsolationForestEnabled).toBool() && ShouldTrainNow(settings, now, force);
    tasks.report = ShouldRunReportNow(settings, now, force);
    if (!tasks.train && !tasks.report) {
        LogStep(QStringLiteral("No training/report task is due in this cycle."));
        return;
    }
    LogStep(QStringLiteral("Cycle due-check: train=%1 report=%2").arg(BoolText(tasks.train), BoolText(tasks.report)));
    const SqlConnectionParams params = CaptureConnectionParams();
    if (params.valid) {
        LaunchBackgroundCycle(params, tasks, now);
        return;
    }
    running = true;
    RunCycle(tasks, now);
    running = false;
}

bool SqlAiReportRunner::ShouldTrainNow(const QMap<QString, QVariant>& custom_data, const QDateTime& now,
                                       bool force) const
{
    return IsTaskDue(custom_data, SqlAiReportSettings::kLastTrainUtc, TrainingIntervalSeconds(), now, force);
}

bool SqlAiReportRunner::ShouldRunReportNow(const QMap<QString, QVariant>& custom_data, const QDateTime& now,
                                           bool force) const
{
    return IsTaskDue(custom_data, SqlAiReportSettings::kLastRunUtc, ReportIntervalSeconds(), now, force);
}

bool SqlAiReportRunner::IsTaskDue(const QMap<QString, QVariant>& custom_data, const QString& anchor_key,
                                  qint64 interval_seconds, const QDateTime& now, bool force) const
{
    if (interval_seconds < 1 || force)
        return true;
    const QDateTime anchor = SqlAiReportSettings::ParseUtcTimestamp(custom_data.value(anchor_key).toString());
    if (!anchor.isValid())
        return true;
    return anchor.secsTo(now) >= interval_seconds;
}

qint64 SqlAiReportRunner::TrainingIntervalSeconds() const
{
    return kDaySeconds;
}

qint64 SqlAiReportRunner::ReportIntervalSeconds() const
{
    const QMap<QString, QVariant>& settings = protocolData.customData;
    const QString frequency =
        settings.value(QStringLiteral("AiReportFrequency"), QStringLiteral("Daily")).toString().trimmed().toLower();
    if (frequency == QLatin1String("weekly"))
        return 7 * kDaySeconds;
    if (frequency == QLatin1String("monthly"))
        return 30 * kDaySeconds;
    if (frequency != QLatin1String("custom"))
        return kDaySeconds;
    const qint64 days = settings.value(QStringLiteral("AiReportCustomDays"), 0).toInt();
    if (days >= 1)
        return days * kDaySeconds;
    const qint64 seconds = settings.value(QStringLiteral("AiReportCustomSeconds"), 86400).toInt();
    return qMax<qint64>(seconds / kDaySeconds, 1) * kDaySeconds;
}

SqlAiReportRunner::SqlConnectionParams SqlAiReportRunner::CaptureConnectionParams() const
{
    SqlConnectionParams params;
    if (!QSqlDatabase::contains(connectionName))
        return params;
    const QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    params.driverName = database.driverName();
    params.hostName = database.hostName();
    params.port = database.port();
    params.databaseName = database.databaseName();
    params.userName = database.userName();
    params.password = database.password();
    params.connectOptions = database.connectOptions();
    // An in-memory SQLite database cannot be opened a second time with the
    // same contents.
    const bool inMemorySqlite = params.driverName == QLatin1String("QSQLITE")
                                && (params.databaseName.isEmpty() || params.databaseName.contains(QLatin1String(":memory:")));
    params.valid = !params.driverName.isEmpty() && !inMemorySqlite;
    return params;
}

void SqlAiReportRunner::LaunchBackgroundCycle(const SqlConnectionParams& params, const DueTasks& tasks,
                                              const QDateTime& now)
{
    // The cycle holds what it needs by value and reaches this runner only
    // through owner: it may outlive the runner and the protocol.
    const QString name = QStringLiteral("%1_ai_report_job").arg(connectionName);
    auto cycle = [owner = owner, cancel = cancelFlag, data = protocolData, name, params, tasks, now] {
        // The job's updates reach the runner's settings and callback on the
        // runner's thread, in the order the job made them.
        auto forward = [owner](const QMap<QString, QVariant>& updates) {
            if (updates.isEmpty())
                return;
            PostToOwner(owner, [updates](SqlAiReportRunner& runner) {
                for (auto it = updates.begin(); it != updates.end(); ++it)
                    runner.protocolData.SetCustomProtocolData(it.key(), it.value());
                if (runner.updateCallback)
                    runner.updateCallback(updates);
            });
        };
        {
            SqlAiReportRunner job(name, forward, nullptr);
            job.UpdateData(data);
            job.cancelFlag = cancel;
            job.sharesCancelFlag = true;
            job.RunCycleOnOwnConnection(params, tasks, now);
        }
        PostToOwner(owner, [](SqlAiReportRunner& runner) { runner.running = false; });
    };
    QString refusal;
    if (!SqlAiReportCycles::Start(protocolData.name, name, std::move(cycle), refusal)) {
        SetError(refusal);
        return;
    }
    running = true;
}

void SqlAiReportRunner::PostToOwner(const std::shared_ptr<Owner>& owner, std::function<void(SqlAiReportRunner&)> change)
{
    // Posted while the runner is there, the call goes with the runner if it
    // is destroyed before its turn.
    std::lock_guard guard(owner->lock);
    SqlAiReportRunner* runner = owner->runner;
    if (runner)
        QMetaObject::invokeMethod(runner, [runner, change = std::move(change)] { change(*runner); }, Qt::QueuedConnection);
}

void SqlAiReportRunner::RunCycleOnOwnConnection(const SqlConnectionParams& params, const DueTasks& tasks,
                                                const QDateTime& now)
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(params.driverName, connectionName);
        SqlConnectionSettings::Connection{params.driverName, params.hostName, params.port, params.databaseName,
                                          params.userName, params.password, params.connectOptions}
            .ApplyTo(database);
        RunCycle(tasks, now);
    }
    QSqlDatabase::removeDatabase(connectionName);
}

void SqlAiReportRunner::LogStep(const QString& step) const
{
    LogManager::Instance()->logProtocolStatusChanged(protocolData.name, ProtocolTypeName(),
                                                     QStringLiteral("AI_REPORT_RUNNER: %1").arg(step));
}

void SqlAiReportRunner::SetError(const QString& error)
{
    const QString text = error.trimmed();
    ApplyCustomDataUpdates({{SqlAiReportSettings::kLastError, text}});
    if (!text.isEmpty())
        LogManager::Instance()->logError(protocolData.name, ProtocolTypeName(),
                                         QStringLiteral("AI report runner execution failed"), QString(), text);
}

void SqlAiReportRunner::ApplyCustomDataUpdates(const QMap<QString, QVariant>& updates)
{
    if (updates.isEmpty())
        return;
    for (auto it = updates.begin(); it != updates.end(); ++it)
        protocolData.SetCustomProtocolData(it.key(), it.value());
    if (updateCallback)
        updateCallback(updates);
}

bool SqlAiReportRunner::IsCancelled() const
{
    return cancelFlag->load(std::memory_order_acquire);
}

QString SqlAiReportRunner::ProtocolTypeName() const
{
    return ProtocolIf::GetStringTypeFromProtocolType(protocolData.type);
}
