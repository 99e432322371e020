#include "node_peer.h"

#include <QDir>
#include <QJsonDocument>

#include "wait_until.h"

namespace uastack_test {

NodePeer::NodePeer(const QString &script, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", QStringLiteral(KORVANE_NPM_MODULES));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start("node", QStringList{QDir(QStringLiteral(UASTACK_NPM_PEER_DIR)).filePath(script)} + arguments);
}

NodePeer::~NodePeer()
{
    kill();
}

void NodePeer::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

std::optional<QJsonObject> NodePeer::waitFor(const std::function<bool(const QJsonObject &)> &match, int timeout_ms,
                                             ua::Server *server)
{
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            m_buffer += m_process.readAllStandardOutput();
            m_process.readAllStandardError();  // node-opcua's own log, not needed
            qsizetype end;
            while (!found && (end = m_buffer.indexOf('\n')) >= 0) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                m_output += QString::fromUtf8(line) + QLatin1Char('\n');
                const QJsonDocument document = QJsonDocument::fromJson(line);
                if (document.isObject() && match(document.object()))
                    found = document.object();
            }
            return found.has_value() || m_process.state() == QProcess::NotRunning;
        },
        timeout_ms, server);
    return found;
}

}  // namespace uastack_test
