#include "opc_ua_test_support.h"

#include "log_capture.h"
#include "test_support.h"

#include <QJsonDocument>

namespace OpcUaTest {

using TestSupport::WaitUntil;

QString Url(quint16 port)
{
    return QStringLiteral("opc.tcp://127.0.0.1:%1/").arg(port);
}

PeerServer::PeerServer(quint16 port, const QJsonObject& options)
    : peer(QStringLiteral(OPCUA_DRIVER_PEER_DIR "/driver_peer_server.js"),
           {QString::number(port), QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact))})
{
}

bool PeerServer::Start()
{
    return WaitFor({{"ready", true}}, 60000).has_value();
}

std::optional<QJsonObject> PeerServer::WaitFor(const QJsonObject& wanted, int timeout_ms)
{
    return peer.waitFor(
        [&wanted](const QJsonObject& line) {
            for (auto it = wanted.begin(); it != wanted.end(); ++it)
                if (line.value(it.key()) != it.value())
                    return false;
            return true;
        },
        timeout_ms);
}

QStringList PeerServer::Lines() const
{
    return peer.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<QJsonObject> PeerServer::LinesWith(const QString& key)
{
    WaitFor({{"no line holds this", true}}, 0);
    QList<QJsonObject> found;
    for (const QString& line : Lines()) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains(key))
            found.append(object);
    }
    return found;
}

namespace {

ProtocolData DriverData(const QString& name, const QMap<QString, QVariant>& settings,
                        const QMap<QString, QString>& tagNodes, const QString& initialValue)
{
    ProtocolData data;
    data.name = name;
    data.customData = settings;
    for (auto it = tagNodes.cbegin(); it != tagNodes.cend(); ++it) {
        ProtocolTag tag = TestSupport::MakeTag(it.key(), {{"Variable", it.value()}});
        tag.value = initialValue;
        data.tags.insert(it.key(), tag);
    }
    return data;
}

}  // namespace

Driver::Driver(ProtocolType type, const QString& name, const QMap<QString, QVariant>& settings,
               const QMap<QString, QString>& tagNodes, const QString& initialValue)
    : DriverRecorder(type, DriverData(name, settings, tagNodes, initialValue))
{
}

bool Driver::WaitForStatus(const QString& status, int timeout_ms) const
{
    return WaitUntil([&] { return statuses.contains(status); }, timeout_ms);
}

bool WaitForError(const QString& text, int count, int timeout_ms)
{
    return WaitUntil([&] { return LogCapture::CountErrorsContaining(text) >= count; }, timeout_ms);
}

bool WaitForWarning(const QString& text, int timeout_ms)
{
    return WaitUntil([&] { return LogCapture::CountWarningsContaining(text) > 0; }, timeout_ms);
}

}  // namespace OpcUaTest
