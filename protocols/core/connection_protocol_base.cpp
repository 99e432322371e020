#include "connection_protocol_base.h"

#include "log_manager.h"

ConnectionProtocolBase::ConnectionProtocolBase(const ProtocolData& data, QObject* parent)
    : ProtocolBase(data, parent)
{
}

void ConnectionProtocolBase::MarkConnected()
{
    protocolData.SetConnected(true);
    CancelReconnectAttempts();
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
}

void ConnectionProtocolBase::ReportError(const QString& message, const QString& details, const QString& code)
{
    LogManager::Instance()->logError(protocolData.name, TypeDisplayName(), message, code, details);
}

void ConnectionProtocolBase::ConnectionFailed(const QString& message, const QString& details, const QString& code)
{
    ReportError(message, details, code);
    HandleDisconnectEvent();
}

void ConnectionProtocolBase::HandleDisconnectEvent()
{
    ReleaseConnection();
    protocolData.SetConnected(false);
    CheckIfDisconnectionWasFromUser();
}
