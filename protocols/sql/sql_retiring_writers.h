#pragma once

#include "sql_error_log.h"
#include "sql_history_writers.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The history writers of a protocol that stopped, reconnects or was removed,
// ending on a thread of their own, so that the stop waits for no server. They
// have kStopTime to store what they hold; what they still held then is
// logged and counted, once, as not stored or of unknown outcome, whether or
// not the protocol is still there, and a protocol still there is told which
// values committed. The process's stop waits for them within that time (see
// Protocols::LingeringWork). The writers a protocol starts next wait for the
// end of these before their first statement, so that no two writers of one
// protocol store a table's rows and figures at once.
class SqlRetiringWriters {
public:
    // The values of a tag the writers had not answered when they were told
    // to stop: how many, and when the first and the last were taken.
    struct Held {
        qsizetype values = 0;
        qint64 sinceMs = 0;
        qint64 latestMs = 0;
    };
    // What the writers finished after the protocol last looked (see
    // SqlHistoryWriter::Outcome), and the values of unknown outcome among
    // them and among the commits still on their way at the end.
    struct Ending {
        QList<SqlHistoryWriter::Outcome> outcomes;
        qint64 outcomeUnknown = 0;
    };
    // Called on the retirement's thread, unless the protocol forgot it.
    using Ended = std::function<void(const Ending&)>;

    // The time the writers have to store what they hold: well within the
    // service's stop time, which waits for them.
    static constexpr std::chrono::milliseconds kStopTime{5000};
    // Retirements under way at once, over every protocol: each holds its
    // writers' threads and connections, a server that hangs for the whole
    // stop time. Past the bound the writers are given up at once, and what
    // they hold is counted as when their time is up. At the process's end
    // the retirements still under way are waited for (their time at most),
    // so that none logs while the libraries it uses are taken down.
    static constexpr int kMostRetiring = 32;

    // Retires writers, which held the values of held. log is the protocol's
    // error log, whose repeats held back are written before the end's own
    // lines; lines writes those, each at once.
    static std::shared_ptr<SqlRetiringWriters> Start(std::unique_ptr<SqlHistoryWriters> writers,
                                                     QHash<QString, Held> held, std::shared_ptr<SqlErrorLog> log,
                                                     SqlErrorReporter lines, Ended ended);
    SqlRetiringWriters(const SqlRetiringWriters&) = delete;
    SqlRetiringWriters& operator=(const SqlRetiringWriters&) = delete;

    // Once it returns, ended is not called; waits at most for a call under
    // way, never for the server.
    void Forget();
    // Waits until the writers ended and what they held was counted.
    void Wait();
    bool HasEnded();
    // Whether every retirement of the process has ended.
    static bool AllEnded();

private:
    explicit SqlRetiringWriters(Ended ended);
    // Stops the writers by deadline and counts what they still held.
    static Ending Retire(SqlHistoryWriters& writers, QHash<QString, Held> held,
                         std::chrono::steady_clock::time_point deadline, SqlErrorLog& log,
                         const SqlErrorReporter& lines);
    void Finish(const Ending& ending);

    std::mutex lock;
    std::condition_variable endedSignal;
    bool finished = false;
    Ended ended;
};
