#pragma once

#include "sql_database_client.h"
#include "test_support.h"

#include <QCoreApplication>

// Waits until the SQL protocol living on this thread has the writer's
// answer for every value it took, and has passed on the values stored.
inline bool WaitForHistory(ProtocolIf* protocol, int timeout_ms = 30000)
{
    const auto* client = qobject_cast<SqlDatabaseClient*>(protocol);
    return client && TestSupport::WaitUntil([&] {
        QCoreApplication::sendPostedEvents(protocol, QEvent::MetaCall);
        return client->UnansweredValues() == 0;
    }, timeout_ms);
}

// Waits until the writers of the SQL protocols stopped so far have ended and
// logged what they did not store: a stop hands them to a retirement of
// their own (see SqlRetiringWriters) and returns.
inline bool WaitForStoppedWriters(int timeout_ms = 30000)
{
    return TestSupport::WaitUntil([] { return SqlRetiringWriters::AllEnded(); }, timeout_ms);
}
