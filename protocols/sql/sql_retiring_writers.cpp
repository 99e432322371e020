#include "sql_retiring_writers.h"

#include "lingering_work.h"
#include "sql_dropped_values.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The end's own lines and counts come a moment after the writers' time is up.
constexpr std::chrono::seconds kCountingTime{1};

// Retirements under way, over every protocol. Never destroyed: a retirement
// may end while the process's statics go.
struct RetirementCount {
    std::mutex lock;
    std::condition_variable left;
    int retiring = 0;
};

RetirementCount& Retirements()
{
    static auto* registry = new RetirementCount;
    return *registry;
}

// Waits for the retirements under way when the process's statics go. Made
// at the first retirement, after the log and Qt's SQL globals, so it goes
// before them.
struct EndOfProcessWait {
    ~EndOfProcessWait()
    {
        std::unique_lock guard(Retirements().lock);
        Retirements().left.wait_for(guard, SqlRetiringWriters::kStopTime + kCountingTime,
                                    [] { return Retirements().retiring == 0; });
    }
};

// Counts a retirement in, unless kMostRetiring are under way.
bool EnterRetirement()
{
    std::lock_guard guard(Retirements().lock);
    if (Retirements().retiring >= SqlRetiringWriters::kMostRetiring)
        return false;
    ++Retirements().retiring;
    return true;
}

void LeaveRetirement()
{
    std::lock_guard guard(Retirements().lock);
    --Retirements().retiring;
    Retirements().left.notify_all();
}

}  // namespace

SqlRetiringWriters::SqlRetiringWriters(Ended ended)
    : ended(std::move(ended))
{
}

std::shared_ptr<SqlRetiringWriters> SqlRetiringWriters::Start(std::unique_ptr<SqlHistoryWriters> writers,
                                                              QHash<QString, Held> held,
                                                              std::shared_ptr<SqlErrorLog> log,
                                                              SqlErrorReporter lines, Ended ended)
{
    static EndOfProcessWait marker;
    std::shared_ptr<SqlRetiringWriters> retirement(new SqlRetiringWriters(std::move(ended)));
    const auto now = std::chrono::steady_clock::now();
    if (!EnterRetirement()) {
        retirement->Finish(Retire(*writers, std::move(held), now, *log, lines));
        return retirement;
    }
    // Told here, before the caller may go: from now on the writers call it
    // no more.
    const auto deadline = now + kStopTime;
    writers->RequestStop(deadline);
    auto lingering = Protocols::LingeringWork::Begin(deadline + kCountingTime);
    // Detached: the thread holds the writers and the retirement, never the
    // protocol, which may be gone before it ends.
    std::thread([retirement, deadline, writers = std::shared_ptr<SqlHistoryWriters>(std::move(writers)),
                 held = std::move(held), log = std::move(log), lines = std::move(lines),
                 lingering = std::move(lingering)]() mutable {
        retirement->Finish(Retire(*writers, std::move(held), deadline, *log, lines));
        writers.reset();
        LeaveRetirement();
    }).detach();
    return retirement;
}

SqlRetiringWriters::Ending SqlRetiringWriters::Retire(SqlHistoryWriters& writers, QHash<QString, Held> held,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      SqlErrorLog& log, const SqlErrorReporter& lines)
{
    const SqlHistoryWriter::Unanswered unanswered = writers.Stop(deadline);
    Ending ending;
    ending.outcomes = writers.TakeOutcomes();
    // The values of the batches they finished were answered: their lines
    // were logged by the writers.
    for (const SqlHistoryWriter::Outcome& outcome : std::as_const(ending.outcomes)) {
        for (const SqlHistoryWriter::Value& value : outcome.values) {
            if (outcome.unknownTables.contains(value.table))
                ++ending.outcomeUnknown;
            const auto tag = held.find(value.tag);
            if (tag != held.end())
                --tag->values;
        }
    }
    // The repeats held back are logged before anything the stop adds.
    log.Flush(true);
    // What is still unanswered is what the writers that did not end held:
    // the values of a commit on its way, whose outcome is unknown, and the
    // others, never stored.
    SqlDroppedValues unknown;
    QHash<QString, qsizetype> unknownOfTag;
    for (const SqlHistoryWriter::Value& value : unanswered.unknown) {
        unknown.Add(value.tag, value.timestampMs);
        ++unknownOfTag[value.tag];
    }
    SqlDroppedValues notStored;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const qsizetype left = it->values - unknownOfTag.value(it.key());
        if (left > 0)
            notStored.Add(it.key(), it->sinceMs, it->latestMs, left);
    }
    if (unanswered.notStored > 0)
        lines(QStringLiteral("Failed to insert value into SQL table"),
              QStringLiteral("values=%1 %2 error=the server did not answer before the protocol stopped")
                  .arg(unanswered.notStored)
                  .arg(notStored.TagsAndTimes()),
              QString());
    if (!unknown.IsEmpty()) {
        lines(SqlHistoryWriter::kOutcomeUnknownMessage,
              QStringLiteral("%1 error=the server had not answered their commit when the protocol stopped")
                  .arg(unknown.Details()),
              QString());
        ending.outcomeUnknown += unknown.Values();
    }
    return ending;
}

void SqlRetiringWriters::Finish(const Ending& ending)
{
    std::lock_guard guard(lock);
    if (ended)
        ended(ending);
    ended = nullptr;
    finished = true;
    endedSignal.notify_all();
}

void SqlRetiringWriters::Forget()
{
    std::lock_guard guard(lock);
    ended = nullptr;
}

void SqlRetiringWriters::Wait()
{
    std::unique_lock guard(lock);
    endedSignal.wait(guard, [this] { return finished; });
}

bool SqlRetiringWriters::AllEnded()
{
    std::lock_guard guard(Retirements().lock);
    return Retirements().retiring == 0;
}

bool SqlRetiringWriters::HasEnded()
{
    std::lock_guard guard(lock);
    return finished;
}
