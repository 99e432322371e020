#pragma once

#include "ai_report_document.h"
#include "email_sender.h"
#include "protocol_data.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DatasetWriter;
class QTimer;

namespace SqlDatabaseSchemaUtils {
struct DatasetColumns;
}

// The AI report of one SQL protocol. Once an hour it checks whether training
// (daily) or a report (by the configured frequency) is due; a due cycle runs
// on a low-priority cycle thread (see SqlAiReportCycles), inside a job runner
// with a database connection of its own: dataset export, training and
// analysis scripts in a Python interpreter, the report document with its
// charts, and the e-mail. The protocol's settings are the runner's memory:
// every status value travels back through the update callback on the
// owner's thread. Destroying the runner tells its cycle to stop and waits
// for nothing; from then on the cycle reaches neither the runner nor the
// protocol and sends no mail.
class SqlAiReportRunner : public QObject {
    Q_OBJECT

public:
    using UpdateCallback = std::function<void(const QMap<QString, QVariant>&)>;

    struct DueTasks {
        bool train = false;
        bool report = false;
    };

    struct SqlConnectionParams {
        bool valid = false;
        QString driverName;
        QString hostName;
        int port = -1;
        QString databaseName;
        QString userName;
        QString password;
        QString connectOptions;
    };

    SqlAiReportRunner(const QString& connection_name, UpdateCallback callback, QObject* parent);
    ~SqlAiReportRunner() override;

    // Scheduling (owner's thread).
    void Start(const ProtocolData& data);
    void UpdateData(const ProtocolData& data);
    void Stop();
    bool IsEnabled() const;
    void RunPreparation(bool force);
    bool ShouldTrainNow(const QMap<QString, QVariant>& custom_data, const QDateTime& now, bool force) const;
    bool ShouldRunReportNow(const QMap<QString, QVariant>& custom_data, const QDateTime& now, bool force) const;
    bool IsTaskDue(const QMap<QString, QVariant>& custom_data, const QString& anchor_key, qint64 interval_seconds,
                   const QDateTime& now, bool force) const;
    qint64 TrainingIntervalSeconds() const;
    qint64 ReportIntervalSeconds() const;
    SqlConnectionParams CaptureConnectionParams() const;
    void EnsureInitialScheduleAnchors(QMap<QString, QVariant> custom_data, const QDateTime& now);

    // Progress, errors and settings updates.
    void LogStep(const QString& step) const;
    void SetError(const QString& error);
    void ApplyCustomDataUpdates(const QMap<QString, QVariant>& updates);

    // One cycle (the thread that runs it).
    void RunCycle(const DueTasks& tasks, const QDateTime& now);

    // Dataset export.
    QStringList SelectedTags() const;
    bool ExportBinaryDataset(const QString& path, QString& error) const;
    bool ExportDataset(const QString& path, QString& error) const;
    bool ExportRows(DatasetWriter& writer, QString& error) const;
    bool ReadTagRows(const QSqlDatabase& database, const QString& table,
                     const SqlDatabaseSchemaUtils::DatasetColumns& columns, const QDateTime& since,
                     const QDateTime& until, DatasetWriter& writer, QString& error) const;

    // Python scripts and their files.
    bool RunExternalPythonScript(const QString& script, const QStringList& arguments, QString* standard_output,
                                 QString* error_output) const;
    QString ResolveScriptPath(const QString& script_name) const;
    QString EnsureArtifactsDirectory() const;
    bool ExecuteTraining(const QString& script, const QString& dataset, const QString& model, const QDateTime& now,
                         QString& error, const QString& previous_report);
    bool ExecuteAnalysis(const QString& script, const QString& dataset, const QString& model, const QString& output,
                         const QDateTime& now, QString& result, QString& error, const QString& previous_report);

    // Report options, tag context and report files.
    AiReport::Options ReportOptions() const;
    QJsonObject BuildSelectedTagMetadataObject() const;
    QJsonObject RenderReportFiles(const QJsonObject& document, const QString& analysis_path,
                                  const QString& output_dir) const;

    // Language model.
    QString BuildLlmPrompt(const QString& context, const QString& tag_metadata, bool analysis_mode) const;
    bool RequestLlmReport(const QString& context, const QString& tag_metadata, bool analysis_mode, QString& answer,
                          QString& raw_response, QString& error) const;
    bool ExtractReportFromApiResponse(const QByteArray& body, QString& answer, QString& error) const;
    QString ExtractTextFromJsonValue(const QJsonValue& value) const;
    static QString SanitizeExecutiveAlert(const QString& text);

    // E-mail.
    QString ReportSubject() const;
    EmailSender::Message PlainReportMessage(const QString& text) const;
    static QStringList ParseRecipients(const QString& text);
    // Host and port from the SMTP settings; false when no host is set.
    static bool ResolveSmtpServer(const QMap<QString, QVariant>& custom_data, QString& host, int& port);
    bool SendReportEmail(const EmailSender::Message& message, QString& error) const;
    bool SendReportEmail(const QString& report, QString& error) const;
    void SendCycleEmail(const EmailSender::Message& message, QMap<QString, QVariant> updates,
                        const QString& now_text);

    // Anomaly report context: plain functions of an analysis result.
    static QJsonObject BuildAnomalyReportContext(const QJsonObject& analysis, const QString& language);
    static QString CalculateAnomalySeverity(double score);
    static QString CalculateOverallSeverity(const QJsonArray& anomalies);
    static QString ClassifyAnomalyPattern(const QJsonArray& anomalies);
    static bool HasDuplicateTagTimestamp(const QJsonArray& anomalies);

    // Report texts straight from an analysis result, without the settings.
    static QString GeneratePlainTextExecutiveAlert(const QJsonObject& analysis, const QString& language);
    static QString GenerateHtmlExecutiveAlert(const QJsonObject& analysis, const QString& language);
    static QString GenerateFullTechnicalReport(const QJsonObject& analysis);

    // Test hook: a shorter limit for each script run (0 restores 300 s).
    static void SetScriptTimeLimitForTesting(qint64 milliseconds);

private:
    void LaunchBackgroundCycle(const SqlConnectionParams& params, const DueTasks& tasks, const QDateTime& now);
    void RunCycleOnOwnConnection(const SqlConnectionParams& params, const DueTasks& tasks, const QDateTime& now);
    void RunDocumentCycle(const QString& context, const QString& tag_context, const QString& artifacts,
                          const QString& analysis_path, QMap<QString, QVariant> updates, const QString& now_text);
    bool IsCancelled() const;
    QString ProtocolTypeName() const;
    // Whether settings it cannot use hold the reports back: the reason is
    // recorded as the runner's error and logged once per reason, and
    // cleared once the settings are put right.
    bool HeldBySettings();

    // The runner as its background cycle sees it: none once it is gone.
    struct Owner {
        std::mutex lock;
        SqlAiReportRunner* runner = nullptr;
    };
    // Runs change on the owner's thread, in the order posted, unless the
    // owner is gone by then.
    static void PostToOwner(const std::shared_ptr<Owner>& owner, std::function<void(SqlAiReportRunner&)> change);

    QString connectionName;
    ProtocolData protocolData;
    UpdateCallback updateCallback;
    bool running = false;
    // Why the settings hold the reports back; empty while they do not.
    QString heldFor;
    QTimer* dueCheckTimer = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    bool sharesCancelFlag = false;
    std::shared_ptr<Owner> owner;
};

// A failed script's text: its error output trimmed, else its standard
// output trimmed.
QString BuildProcessFailureText(const QString& error_output, const QString& standard_output);
