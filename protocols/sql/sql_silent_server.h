#pragma once

#include <QSqlDatabase>
#include <QString>

// Bounds how long an open connection waits for a server that stopped
// answering without closing it (its packets dropped, its link gone): the
// kernel ends the connection once sent data or keep-alive probes, sent from
// the first second of silence, went unacknowledged for bound_ms. A server
// that is merely slow, busy or even stopped still has its kernel acknowledge
// them, so that its statements are waited for as long as they take.
namespace SqlSilentServer {

// The bound for the Timeout setting timeout_ms: a second before it is over,
// so that a line can tell it within the Timeout.
int BoundMs(int timeout_ms);

// The connect options that bound a connection of driver, where its client
// takes them (PostgreSQL's); empty otherwise.
QString ConnectOptions(const QString& driver, int bound_ms);

// Bounds the socket of database, opened, where its client takes no such
// options (MySQL's and MariaDB's); a client library that does not give its
// socket leaves the connection as it was.
void BoundOpenConnection(const QSqlDatabase& database, int bound_ms);

}  // namespace SqlSilentServer
