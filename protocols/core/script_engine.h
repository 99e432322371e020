#pragma once

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <deque>

class QTimer;

// One user script and one run of it.
struct ScriptRequest {
    // Time limit of a run whose configuration gives none (or a non-positive one).
    static constexpr int kDefaultTimeoutMs = 3000;

    enum ReturnType { Json = 0, String = 1, Number = 2, Raw = 3 };

    QString name;
    QString command;
    QString path;
    QString variable;
    QVariant value;
    QStringList args;
    int timeout = kDefaultTimeoutMs;
    int returnType = Json;
    bool enabled = false;
    // Why the run ended in ScriptError (refused, failed to start, crashed,
    // timed out), for the log; empty otherwise.
    QString failure;

    // Builds the record of a `ScriptConfig` map (keys ScriptName, ScriptCommand,
    // ScriptArgs, ScriptPath, ScriptTimeout, ScriptReturnType, ScriptEnabled)
    // under the given name; nothing is checked or registered.
    static ScriptRequest FromConfig(const QVariantMap& config, const QString& name);
};

Q_DECLARE_METATYPE(ScriptRequest)

// Runs user scripts as child processes, one at a time in arrival order, under
// the child-process policy, and reports each run's standard output as result.
// Lives on its protocol's thread.
class ScriptEngine : public QObject {
    Q_OBJECT

public:
    explicit ScriptEngine(QObject* parent = nullptr);
    ~ScriptEngine() override;

    void AddAsyncScript(const ScriptRequest& request);
    bool RunAsyncScript(const QString& name, const QString& variable, const QString& value);
    bool RunAsyncScript(ScriptRequest request, const QString& variable, const QString& value);

    // Cancels the runs of every engine in the process and kills every tracked child.
    static void CancelAllRunning();

signals:
    void ScriptFinished(const ScriptRequest& request, const QVariant& result, bool success);
    void ScriptError(const ScriptRequest& request, QProcess::ProcessError error);

public slots:
    void HandleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void HandleProcessError(QProcess::ProcessError error);
    void HandleTimeout();
    void StartNextInQueue();
    void CancelAll();

private:
    void ReleaseChild();
    ScriptRequest GetFinishedRequest();
    void DetachProcess();
    void CheckOutputLimit();

    QTimer* timer;
    QMap<QString, ScriptRequest> registeredScripts;
    QProcess* process = nullptr;
    qint64 processId = 0;
    std::deque<ScriptRequest> queue;
    bool running = false;
};
