// Construction, settings defaults, connecting and disconnecting of the SQL
// database driver.
#include "sql_database_client.h"

#include "log_manager.h"
#include "sql_ai_report_runner.h"
#include "sql_connection_settings.h"
#include "sql_schema_utils.h"
#include "sql_silent_server.h"

#include <QSqlError>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <utility>

namespace {

const QString kIpKey = QStringLiteral("Ip");
const QString kPortKey = QStringLiteral("Port");
const QString kDatabaseKey = QStringLiteral("Database");
const QString kDbTypeKey = QStringLiteral("DbType");
const QString kUserKey = QStringLiteral("User");
const QString kPassKey = QStringLiteral("Pass");
const QString kTimeoutKey = QStringLiteral("Timeout");
const QString kLastConnectionErrorKey = QStringLiteral("LastConnectionError");
// How long the process's stop waits for a dashboard query in flight, the
// one statement the history reader may be running.
constexpr std::chrono::milliseconds kReaderStopTimeout{2000};
// How often the repeats of errors held back are looked at: a tenth of their
// longest window, so that a summary comes at most that late.
constexpr int kErrorSummaryCheckMs = static_cast<int>(SqlErrorLog::kLongestWindowMs / 10);

// Every setting of the protocol with its default, in the order they are added.
const QList<std::pair<QString, QVariant>>& SettingDefaults()
{
    static const QList<std::pair<QString, QVariant>> defaults{
        {kDbTypeKey, QStringLiteral("PostgreSQL")},
        {kIpKey, QStringLiteral("localhost")},
        {kPortKey, 5432},
        {kDatabaseKey, QString()},
        {kUserKey, QString()},
        {kPassKey, QString()},
        {kTimeoutKey, 60000},
        {QStringLiteral("AiReportsEnabled"), false},
        {QStringLiteral("AiApiKey"), QString()},
        {QStringLiteral("AiApiUrl"), QString()},
        {QStringLiteral("AiApiUseCustomModel"), false},
        {QStringLiteral("AiApiModelName"), QString()},
        {QStringLiteral("AiReportItems"), QVariantList()},
        {QStringLiteral("AiReportTags"), QVariantList()},
        {QStringLiteral("AiReportFrequency"), QStringLiteral("Daily")},
        {QStringLiteral("AiReportCustomDays"), 1},
        {QStringLiteral("AiReportCustomSeconds"), 86400},
        {QStringLiteral("AiReportPastDataDays"), 30},
        {QStringLiteral("AiReportEmail"), QString()},
        {QStringLiteral("AiReportRecipientEmails"), QString()},
        {QStringLiteral("AiReportEmailPassword"), QString()},
        {QStringLiteral("AiReportEmailSmtpHost"), QString()},
        {QStringLiteral("AiReportEmailSmtpPort"), 587},
        {QStringLiteral("AiReportEmailSmtp"), QString()},
        {QStringLiteral("AiReportPromptExtra"), QString()},
        {QStringLiteral("AiReportEmailMessageExtra"), QString()},
        {QStringLiteral("AiReportLanguage"), QStringLiteral("English")},
        {QStringLiteral("AiReportIsolationForestEnabled"), false},
        {QStringLiteral("AiReportIsolationModelPath"), QString()},
        {QStringLiteral("AiReportIsolationLastTrainUtc"), QString()},
        {QStringLiteral("AiReportIsolationLastAnalysisUtc"), QString()},
        {QStringLiteral("AiReportIsolationLastAnalysisJson"), QString()},
        {QStringLiteral("AiReportIsolationLastError"), QString()},
        {QStringLiteral("AiReportLastRunUtc"), QString()},
        {QStringLiteral("AiReportLastLlmUtc"), QString()},
        {QStringLiteral("AiReportLastLlmRawResponse"), QString()},
        {QStringLiteral("AiReportLastLlmReport"), QString()},
        {QStringLiteral("AiReportLastEmailUtc"), QString()},
        {QStringLiteral("AiReportLastEmailError"), QString()},
        {QStringLiteral("AiReportConfigs"), QVariantList()},
        {QStringLiteral("AiReportActiveName"), QString()},
        {kLastConnectionErrorKey, QString()},
    };
    return defaults;
}

// The settings that the connection and the history writer use: all but the
// report runner's own and the status the driver writes.
QMap<QString, QVariant> ConnectionSettings(QMap<QString, QVariant> settings)
{
    settings.removeIf([](QMap<QString, QVariant>::iterator it) {
        return it.key().startsWith(QLatin1String("AiReport")) || it.key().startsWith(QLatin1String("AiApi")) ||
               it.key() == kLastConnectionErrorKey || it.key() == SqlDatabaseClient::kHistoryDroppedValuesKey ||
               it.key() == SqlDatabaseClient::kHistoryLastDropKey ||
               it.key() == SqlDatabaseClient::kHistoryOutcomeUnknownValuesKey;
    });
    return settings;
}

}  // namespace

// Referenced from the library's link options, so that static linking keeps
// this registration.
extern "C" const bool korvane_sql_database_client_registered =
    ProtocolIf::RegisterDriver<SqlDatabaseClient>(ProtocolType::SqlDatabase, QStringLiteral("SQL Database"));

SqlDatabaseClient::SqlDatabaseClient(const ProtocolData& data, QObject* parent)
    : ConnectionProtocolBase(data, parent),
      connectionName(QStringLiteral("sql_database_%1_%2")
                         .arg(QString::number(reinterpret_cast<quintptr>(this), 16), data.name))
{
    protocolData.type = ProtocolType::SqlDatabase;
    NormalizeData(protocolData);
    errorLog = std::make_shared<SqlErrorLog>(LineWriter());
    auto* summaries = new QTimer(this);
    summaries->setInterval(kErrorSummaryCheckMs);
    connect(summaries, &QTimer::timeout, this, [this] { errorLog->Flush(false); });
    summaries->start();
    reportRunner = new SqlAiReportRunner(
        connectionName,
        [this](const QMap<QString, QVariant>& updates) {
            for (auto it = updates.begin(); it != updates.end(); ++it)
                protocolData.SetCustomProtocolData(it.key(), it.value());
        },
        this);
    connect(this, &ProtocolBase::ProtocolDataChanged, this, [this] {
        // A connect under way was made with the settings these replace: it
        // is given up and made again with the new ones.
        if (IsConnecting())
            HandleConnectEvent();
        if (databaseConnected)
            reportRunner->Start(protocolData);
        else
            reportRunner->UpdateData(protocolData);
    });
}

void SqlDatabaseClient::NormalizeData(ProtocolData& data)
{
    ConnectionProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/sql_database.png");
    for (const auto& [key, value] : SettingDefaults()) {
        if (!data.customData.contains(key))
            data.SetCustomProtocolData(key, value);
    }
}

SqlDatabaseClient::~SqlDatabaseClient()
{
    AbandonConnectAttempt();
    ReleaseHeldPublishes();
    // What was taken is stored, or counted, once the protocol has gone;
    // nobody listens for the values any more.
    StopWriter(false);
    for (const auto& retirement : std::as_const(retirements))
        retirement->Forget();
    ReportValuesNotTaken();
    StopHistoryReader();
    CloseDatabaseConnection();
    // Tells a running report cycle to stop, without waiting for it.
    delete reportRunner;
    reportRunner = nullptr;
}

void SqlDatabaseClient::HandleConnectEvent()
{
    using namespace SqlConnectionSettings;
    AbandonConnectAttempt();
    StopWriter(true);
    ReportValuesNotTaken();
    databaseConnected = false;
    const QMap<QString, QVariant>& settings = protocolData.customData;
    const Target target = ApplyHostRules(settings.value(kIpKey).toString().trimmed(), settings.value(kPortKey).toInt(),
                                         settings.value(kDatabaseKey).toString().trimmed(),
                                         settings.value(kDbTypeKey).toString().trimmed());
    const QString user = settings.value(kUserKey).toString();
    const QString driver = ResolveDriverName(target.kind, &QSqlDatabase::isDriverAvailable);
    // By value: a failure to open is described once the attempt ends.
    const auto context = [target, driver, user](const QString& options, const QSqlError& error) {
        return FormatSqlConnectionContext(target.kind, driver, target.host, target.port, target.database, user,
                                          options, error);
    };
    if (driver.isEmpty()) {
        FailConnect(QStringLiteral("Unsupported SQL driver type"), target.kind, context({}, {}));
        return;
    }
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        FailConnect(QStringLiteral("Requested SQL driver is not available in this Qt runtime"), driver,
                    QStringLiteral("%1 availableDrivers=%2")
                        .arg(context({}, {}), QSqlDatabase::drivers().join(QStringLiteral(", "))));
        return;
    }

    StopHistoryReader();
    const Connection connection{driver,
                                target.host,
                                target.port,
                                target.database,
                                user,
                                settings.value(kPassKey).toString(),
                                ConnectOptions(driver, ConnectTimeoutSeconds(settings.value(kTimeoutKey)))};
    // Registered, not opened: the writers, the history reader and the
    // report runner make their connections from its settings.
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
    QSqlDatabase database = QSqlDatabase::addDatabase(driver, connectionName);
    connection.ApplyTo(database);
    ReportConnecting();
    const quint64 attempt = ++connectAttempts;
    connectAttempt = SqlConnectAttempt::Start(
        connection, [this, attempt, context, options = connection.options](bool opened, const QSqlError& error) {
            const QString detail = opened ? QString() : context(options, error);
            const QString code = error.nativeErrorCode();
            QMetaObject::invokeMethod(
                this, [this, attempt, opened, detail, code] { FinishConnect(attempt, opened, detail, code); },
                Qt::QueuedConnection);
        });
}

void SqlDatabaseClient::FinishConnect(quint64 attempt, bool opened, const QString& failure_detail,
                                      const QString& code)
{
    // A result that comes after its attempt was given up is not this
    // connection's.
    if (!connectAttempt || attempt != connectAttempts)
        return;
    connectAttempt.reset();
    if (!opened) {
        FailConnect(QStringLiteral("Failed to connect SQL database"), code, failure_detail);
        return;
    }
    protocolData.SetCustomProtocolData(kLastConnectionErrorKey, QString());
    QStringList tables;
    for (auto it = protocolData.tags.cbegin(); it != protocolData.tags.cend(); ++it)
        tables << SqlDatabaseSchemaUtils::NormalizeTagTableName(it.key());
    retirements.removeIf([](const std::shared_ptr<SqlRetiringWriters>& retirement) { return retirement->HasEnded(); });
    writers = std::make_unique<SqlHistoryWriters>(
        connectionName,
        SqlSilentServer::BoundMs(protocolData.customData.value(kTimeoutKey).toInt()),
        QStringLiteral("%1_writer_%2").arg(connectionName).arg(++writersStarted), tables, errorLog,
        [this] { QMetaObject::invokeMethod(this, [this] { TakeStoredValues(true); }, Qt::QueuedConnection); },
        [predecessors = retirements] {
            for (const auto& retirement : predecessors)
                retirement->Wait();
        });
    historyReader =
        SqlHistoryReader::Start(connectionName, QStringLiteral("%1_history_%2").arg(connectionName).arg(writersStarted));
    databaseConnected = true;
    protocolData.SetConnected(true);
    reportRunner->Start(protocolData);
    MarkConnected();
}

bool SqlDatabaseClient::IsConnecting() const
{
    return connectAttempt != nullptr;
}

bool SqlDatabaseClient::HoldsPublishesWhileConnecting() const
{
    return true;
}

void SqlDatabaseClient::AbandonConnectAttempt()
{
    if (connectAttempt)
        connectAttempt->Abandon();
    connectAttempt.reset();
}

bool SqlDatabaseClient::KeepsConnectionWith(const QMap<QString, QVariant>& settings) const
{
    return ConnectionSettings(settings) == ConnectionSettings(protocolData.customData);
}

void SqlDatabaseClient::FailConnect(const QString& summary, const QString& code, const QString& detail)
{
    protocolData.SetCustomProtocolData(kLastConnectionErrorKey,
                                       SqlConnectionSettings::FormatSqlConnectionFailure(summary, detail));
    protocolData.connected = ProtocolStatus::Failed;
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Error"), false);
    ReportError(summary, detail, code);
}

SqlErrorReporter SqlDatabaseClient::ErrorReporter() const
{
    return SqlErrorLog::Reporter(errorLog);
}

SqlErrorReporter SqlDatabaseClient::LineWriter() const
{
    return [name = protocolData.name, type = TypeDisplayName()](const QString& message, const QString& details,
                                                               const QString& code) {
        LogManager::Instance()->logError(name, type, message, code, details);
    };
}

void SqlDatabaseClient::StopHistoryReader()
{
    if (historyReader)
        historyReader->Stop(std::chrono::steady_clock::now() + kReaderStopTimeout);
    historyReader.reset();
}

void SqlDatabaseClient::ReleaseConnection()
{
    AbandonConnectAttempt();
    StopWriter(true);
    StopHistoryReader();
    CloseDatabaseConnection();
    reportRunner->Stop();
    databaseConnected = false;
}

void SqlDatabaseClient::StopWriter(bool announce)
{
    FlushPendingValues();
    if (!dropped.IsEmpty())
        ReportDroppedValues();
    if (!writers)
        return;
    TakeStoredValues(announce);
    QHash<QString, SqlRetiringWriters::Held> held;
    for (auto it = unconfirmedTags.cbegin(); it != unconfirmedTags.cend(); ++it) {
        held.insert(it.key(), {it->values, it->sinceMs, it->latestMs});
        const auto tag = protocolData.tags.find(it.key());
        if (tag != protocolData.tags.end())
            tag->value = it->committed;
    }
    unconfirmedTags.clear();
    retirements << SqlRetiringWriters::Start(
        std::move(writers), std::move(held), errorLog, LineWriter(),
        [this](const SqlRetiringWriters::Ending& ending) {
            QMetaObject::invokeMethod(this, [this, ending] { TakeRetiredValues(ending); }, Qt::QueuedConnection);
        });
}

void SqlDatabaseClient::CloseDatabaseConnection()
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        QSqlDatabase database = QSqlDatabase::database(connectionName, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

bool SqlDatabaseClient::HasConnection() const
{
    return QSqlDatabase::contains(connectionName);
}

QSqlDatabase SqlDatabaseClient::Database() const
{
    return QSqlDatabase::database(connectionName, false);
}

QString SqlDatabaseClient::Escape(const QString& identifier) const
{
    return SqlDatabaseSchemaUtils::EscapeIdentifier(connectionName, identifier, QSqlDriver::TableName);
}
