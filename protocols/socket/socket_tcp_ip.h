#pragma once

#include "json_line_protocol.h"

#include <QTcpSocket>

#include <memory>

// Driver of a TCP client connection over which a server exchanges JSON
// objects: every line the server sends, ended by a line feed, is one object
// whose members carry tag values; every value written to a tag goes out as a
// compact one-member object without a terminator.
//
// Settings: Ip (host name or address), Port (its low 16 bits are used).
class SocketTcpIp : public JsonLineProtocol {
    Q_OBJECT

public:
    SocketTcpIp(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~SocketTcpIp() override;

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    void HandleDisconnectEvent() override;
    void ReleaseConnection() override;
    void HandleLine(QByteArray line) override;

private slots:
    void OnConnected();
    void OnDisconnected();
    void OnReadyRead();
    void OnErrorOccurred(QAbstractSocket::SocketError socketError);

private:
    void ConnectToHost() const;

    // A child, so it follows the protocol onto its worker thread.
    std::unique_ptr<QTcpSocket> socket;
};
