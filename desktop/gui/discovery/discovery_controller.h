#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class DiscoveryRun;
class ProtocolDiscoveryManager;
class WindowMessages;
class WindowSaves;
namespace runtime {
class RuntimeFacade;
}

// Network scans of the local subnets, and the devices found turned into
// protocols. Main thread only.
class DiscoveryController : public QObject {
    Q_OBJECT

public:
    // What the scan needs of the protocol list: the protocol types a
    // connection type offers, why a name cannot be a protocol's (empty when
    // it can), and a protocol made from a type and its settings (whether it
    // was).
    struct Protocols {
        std::function<QStringList(const QString& connection_type)> typesFor;
        std::function<QString(const QString& name)> nameProblem;
        std::function<QFuture<bool>(const QString& type, const QVariantMap& config)> create;
    };

    // runtime, saves and messages must outlive it.
    DiscoveryController(runtime::RuntimeFacade& runtime, WindowSaves& saves, WindowMessages& messages,
                        Protocols protocols, QObject* parent = nullptr);
    ~DiscoveryController() override;

    void StartScan(const QString& scan_mode);
    void CancelScan();
    bool IsRunning() const;
    QVariantMap LastDiagnostics() const;
    // Answers {"saving": true} while the runtime has still to take the
    // protocols (selectionsSaved then brings the result), {"busy": true}
    // while an earlier save runs, else the result.
    QVariantMap SaveSelections(QVariantList selections);
    // wanted, or wanted-2, wanted-3... the first that no protocol has.
    QString UniqueProtocolName(const QString& wanted) const;

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, QString phrase);
    void resultsReady(QVariantList results);
    void error(QString message);
    void selectionsSaved(QVariantMap result);

private:
    struct Save;
    void Setup();
    // Makes the save's selections into protocols, each once the one before
    // it was answered.
    void SaveSelections(const std::shared_ptr<Save>& save);
    static QVariantMap SaveResult(const Save& save);

    runtime::RuntimeFacade& runtime;
    WindowSaves& saves;
    WindowMessages& messages;
    Protocols protocols;
    // The scan engine and the run over the subnets, made on first use.
    std::unique_ptr<ProtocolDiscoveryManager> discoveryManager;
    std::unique_ptr<DiscoveryRun> discoveryRun;
};
