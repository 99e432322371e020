#pragma once

#include "connection_protocol_base.h"
#include "line_framer.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

// The common body of the drivers that exchange JSON objects as text lines
// with a device (serial line, TCP socket): line framing with a bound on an
// unfinished line, and the mapping between object members and tags. A tag's
// setting "Variable" names the member its value travels under, in both
// directions; several tags may share one.
class JsonLineProtocol : public ConnectionProtocolBase {
    Q_OBJECT

protected:
    JsonLineProtocol(const ProtocolData& data, QObject* parent, char terminator);

    // Cuts received bytes into lines and hands each to HandleLine. An
    // unterminated line that passes the framer's bound is dropped and logged.
    void ReceiveBytes(const QByteArray& bytes);
    void ClearPendingLine();
    virtual void HandleLine(QByteArray line) = 0;

    // Every member of object, in key order, to every tag whose Variable is
    // exactly the member's name, in tag order.
    void ApplyJsonObject(const QJsonObject& object);
    // The bytes that write value to tag; nothing when there is no such tag.
    std::optional<QByteArray> EncodeTagWrite(const QString& tag, const QString& value) const;

private:
    Protocols::LineFramer framer;
};
