#include "socket_tcp_ip.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

const QString kIpKey = QStringLiteral("Ip");
const QString kPortKey = QStringLiteral("Port");
constexpr char kLineEnd = '\n';

}  // namespace

// Referenced from the library's link options, so that static linking keeps
// this registration.
extern "C" const bool korvane_socket_registered =
    ProtocolIf::RegisterDriver<SocketTcpIp>(ProtocolType::SocketTcpIp, QStringLiteral("Socket TCP/IP"));

SocketTcpIp::SocketTcpIp(const ProtocolData& data, QObject* parent)
    : JsonLineProtocol(data, parent, kLineEnd), socket(std::make_unique<QTcpSocket>(this))
{
    protocolData.type = ProtocolType::SocketTcpIp;
    NormalizeData(protocolData);
    connect(socket.get(), &QTcpSocket::connected, this, &SocketTcpIp::OnConnected);
    connect(socket.get(), &QTcpSocket::disconnected, this, &SocketTcpIp::OnDisconnected);
    connect(socket.get(), &QTcpSocket::readyRead, this, &SocketTcpIp::OnReadyRead);
    connect(socket.get(), &QTcpSocket::errorOccurred, this, &SocketTcpIp::OnErrorOccurred);
}

void SocketTcpIp::NormalizeData(ProtocolData& data)
{
    ConnectionProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/tcp_ip.png");
}

SocketTcpIp::~SocketTcpIp()
{
    // Dropping the connection here must not call back into a half-destroyed
    // protocol.
    socket->disconnect(this);
}

void SocketTcpIp::HandleConnectEvent()
{
    ReleaseConnection();
    ConnectToHost();
}

void SocketTcpIp::ConnectToHost() const
{
    const QString host = protocolData.customData.value(kIpKey).toString();
    const auto port = static_cast<quint16>(protocolData.customData.value(kPortKey).toLongLong());
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SocketTcpIp::HandleDisconnectEvent()
{
    const QAbstractSocket::SocketState state = socket->state();
    if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ClosingState) {
        // Closes after the pending writes; OnDisconnected reports it.
        socket->disconnectFromHost();
        return;
    }
    // No connection to close (an attempt in progress, or none): nothing will
    // signal the end, so report it here.
    JsonLineProtocol::HandleDisconnectEvent();
}

void SocketTcpIp::ReleaseConnection()
{
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    ClearPendingLine();
}

void SocketTcpIp::WriteToTag(QString tag, QString value)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (const auto bytes = EncodeTagWrite(tag, value))
        socket->write(*bytes);
}

void SocketTcpIp::OnConnected()
{
    MarkConnected();
}

void SocketTcpIp::OnDisconnected()
{
    protocolData.SetConnected(false);
    CheckIfDisconnectionWasFromUser();
}

void SocketTcpIp::OnReadyRead()
{
    ReceiveBytes(socket->readAll());
}

void SocketTcpIp::HandleLine(QByteArray line)
{
    line = line.trimmed();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "Invalid JSON received:" << QString::fromUtf8(line) << "-" << error.errorString();
        ReportError(QStringLiteral("Invalid JSON received"), error.errorString(), QString::number(error.error));
        return;
    }
    if (!document.isObject()) {
        qWarning().noquote() << "Expected JSON object, got:"
                             << QString::fromUtf8(document.toJson(QJsonDocument::Compact));
        ReportError(QStringLiteral("Expected JSON object"), QStringLiteral("Document is not a JSON object"), QString());
        return;
    }
    ApplyJsonObject(document.object());
}

void SocketTcpIp::OnErrorOccurred(QAbstractSocket::SocketError socketError)
{
    qWarning().noquote() << "Socket error:" << socketError << socket->errorString();
    ReportError(QStringLiteral("Socket error"), socket->errorString(), QString::number(socketError));
    // A connection attempt that failed never signals "disconnected"; report
    // the state and retry with back-off like a lost connection.
    if (!protocolData.IsConnected() && socket->state() == QAbstractSocket::UnconnectedState)
        JsonLineProtocol::HandleDisconnectEvent();
}
