// SQL history on throw-away PostgreSQL and MariaDB servers that commit
// durably (fsync, synchronous commit): numeric values, one per turn,
// stored per second through the SQL Database protocol (value row and running
// statistics), and one dashboard history query over 250,000 rows at a budget
// of 1,000 points.
#include "busy_load.h"
#include "protocol_if.h"
#include "sql_history_wait.h"
#include "sql_test_server.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr qint64 kBase = 1704067200000;  // 2024-01-01T00:00:00.000Z
constexpr int kHistoryRows = 250000;

SqlTestServer* Server(SqlTestServer::Kind kind,
                      SqlTestServer::Durability durability = SqlTestServer::Durability::Durable)
{
    static std::map<std::pair<SqlTestServer::Kind, SqlTestServer::Durability>, std::unique_ptr<SqlTestServer>> servers;
    auto& slot = servers[{kind, durability}];
    if (!slot) {
        slot = std::make_unique<SqlTestServer>(kind, durability);
        QString error;
        if (!slot->Start(&error))
            qFatal("cannot start the server: %s", qPrintable(error));
    }
    return slot.get();
}

// An SQL protocol of a plant's tags (named into tags) on a new database of
// the server, not yet connected.
ProtocolIf::Pointer PlantProtocol(SqlTestServer* server, int tagCount, QStringList& tags)
{
    ProtocolData data;
    data.name = QStringLiteral("bench");
    data.customData = server->Settings(server->CreateDatabase());
    for (int i = 0; i < tagCount; ++i) {
        tags << QStringLiteral("plant_%1").arg(i, 4, 10, QLatin1Char('0'));
        data.AddNewTag(TestSupport::MakeTag(tags.last()));
    }
    return ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
}

ProtocolIf::Pointer ConnectedProtocol(SqlTestServer* server, const QString& database, const QString& tag)
{
    ProtocolData data;
    data.name = QStringLiteral("bench");
    data.customData = server->Settings(database);
    data.AddNewTag(TestSupport::MakeTag(tag));
    ProtocolIf::Pointer protocol = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
    // The connect runs off the caller's thread: its status comes later, from there.
    std::atomic<bool> connected{false};
    QObject::connect(
        protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
        [&](const QString&, const QString& status, bool) { connected = status == "Connected"; },
        Qt::DirectConnection);
    protocol->Connect();
    if (!TestSupport::WaitUntil([&] { return connected.load(); }, 30000))
        qFatal("the protocol did not connect");
    return protocol;
}

void BM_StoreNumericValues(benchmark::State& state)
{
    const auto kind = static_cast<SqlTestServer::Kind>(state.range(0));
    SqlTestServer* server = Server(kind);
    const QString database = server->CreateDatabase();
    ProtocolIf::Pointer protocol = ConnectedProtocol(server, database, QStringLiteral("power"));
    int value = 0;
    // One value per event-loop turn, waited for: each is its own
    // transaction.
    for (auto _ : state) {
        protocol->Publish(QStringLiteral("power"), QString::number(++value), QStringLiteral("PLC::power"));
        if (!WaitForHistory(protocol.get()))
            state.SkipWithError("the value was not answered");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(SqlTestServer::DbType(kind).toStdString());
}
BENCHMARK(BM_StoreNumericValues)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

// A plant: 5,000 tags, each changing 4.4 times a second, so 22,000 values a
// second reach the protocol for the seconds given as argument, in one
// publish batch every 10 ms as the link forwarding hands them over: a tenth
// above the 20,000 a second the history must keep up with, so a stored rate
// at the offered one shows headroom rather than the offer itself. The
// protocol runs on a thread of its own, as in the service. Counters: the
// time until every tag's first value was stored (its table made), then for
// the flow that follows the sustained stored rate (a stored value comes back
// as the tag's new value): values committed from the fifth second to the
// end of sending, over that span, so neither the start-up nor the drain
// after sending dilutes it; the share committed in the end, the values not
// stored (dropped or failed) and the 99th percentile from publish to commit;
// the time the stop took. With KV_BENCH_BUSY_PROCESSES=N, N processes spin
// on the CPU beside it, a busy plant PC; the load average is reported.
void BM_PlantHistory(benchmark::State& state)
{
    constexpr int kTags = 5000;
    constexpr int kTickMs = 10;
    constexpr int kPerTick = 220;
    constexpr qint64 kSteadyFromMs = 5000;
    const auto kind = static_cast<SqlTestServer::Kind>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    SqlTestServer* server = Server(kind);
    const BusyLoad busy;
    for (auto _ : state) {
        QStringList tags;
        ProtocolIf::Pointer protocol = PlantProtocol(server, kTags, tags);
        QThread thread;
        thread.start();
        protocol->MoveToThreadSlot(&thread);
        const qint64 total = qint64(seconds) * 1000 / kTickMs * kPerTick;
        std::vector<qint64> sentAt(total, -1);
        std::vector<qint64> latency(total, -1);
        std::atomic<qint64> committed{0};
        std::atomic<qint64> warmed{0};
        QElapsedTimer clock;
        clock.start();
        std::mutex sentLock;
        QObject::connect(
            protocol.get(), &ProtocolIf::ValueChanged, protocol.get(),
            [&](const QString&, const QString&, const QString& value, const std::optional<QString>&) {
                const qint64 seq = value.toLongLong();
                if (seq < 0)
                    ++warmed;
                if (seq < 0 || seq >= total)
                    return;
                std::lock_guard lock(sentLock);
                latency[seq] = clock.elapsed() - sentAt[seq];
                ++committed;
            },
            Qt::DirectConnection);
        std::atomic<bool> connected{false};
        QObject::connect(
            protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
            [&](const QString&, const QString& status, bool) { connected = status == "Connected"; },
            Qt::DirectConnection);
        protocol->Connect();
        if (!TestSupport::WaitUntil([&] { return connected.load(); }, 30000))
            qFatal("the protocol did not connect");
        // The first value of every tag makes its table.
        clock.restart();
        QList<PublishRequest> firstRound;
        for (int i = 0; i < kTags; ++i)
            firstRound.append({tags[i], QString::number(-1 - i), QStringLiteral("PLC::src"), {}});
        protocol->PublishBatch(firstRound);
        if (!TestSupport::WaitUntil([&] { return warmed >= kTags; }, 600000))
            qFatal("the tables were not made");
        const qint64 firstRoundMs = clock.elapsed();
        clock.restart();
        qint64 next = 0;
        while (next < total) {
            const qint64 due = next / kPerTick * kTickMs;
            if (clock.elapsed() < due) {
                QThread::msleep(1);
            } else {
                QList<PublishRequest> batch;
                std::lock_guard lock(sentLock);
                for (int i = 0; i < kPerTick; ++i, ++next) {
                    sentAt[next] = clock.elapsed();
                    batch.append({tags[next % kTags], QString::number(next), QStringLiteral("PLC::src"), {}});
                }
                protocol->PublishBatch(batch);
            }
        }
        const qint64 sendEnd = clock.elapsed();
        TestSupport::WaitUntil([&] { return committed >= total; }, 30000);
        const qint64 end = clock.elapsed();
        std::vector<qint64> done;
        {
            std::lock_guard lock(sentLock);
            for (qint64 each : latency)
                done.push_back(each < 0 ? end : each);
        }
        qint64 steadyCommits = 0;
        {
            std::lock_guard lock(sentLock);
            for (qint64 seq = 0; seq < total; ++seq) {
                const qint64 at = latency[seq] < 0 ? -1 : sentAt[seq] + latency[seq];
                steadyCommits += at >= kSteadyFromMs && at <= sendEnd ? 1 : 0;
            }
        }
        std::sort(done.begin(), done.end());
        state.counters["offered_per_s"] = double(total) * 1000.0 / double(sendEnd);
        state.counters["stored_per_s"] = double(steadyCommits) * 1000.0 / double(sendEnd - kSteadyFromMs);
        state.counters["stored_share"] = double(committed) / double(total);
        state.counters["p99_ms"] = double(done[done.size() * 99 / 100]);
        state.counters["first_round_s"] = double(firstRoundMs) / 1000.0;
        state.counters["not_stored"] = double(total - committed);
        auto properties = protocol->GetProperties();
        TestSupport::WaitUntil([&] { return properties.isFinished(); }, 10000);
        state.counters["dropped"] =
            double(properties.result().customData.value(QStringLiteral("HistoryDroppedValues")).toLongLong());
        state.counters["load_1m"] = BusyLoad::LoadAverage();
        state.counters["busy_processes"] = busy.Processes();
        QElapsedTimer stop;
        stop.start();
        auto disconnected = protocol->Disconnect();
        TestSupport::WaitUntil([&] { return disconnected.isFinished(); }, 60000);
        state.counters["stop_s"] = double(stop.elapsed()) / 1000.0;
        protocol.release()->deleteLater();
        thread.quit();
        thread.wait();
    }
    state.SetLabel(SqlTestServer::DbType(kind).toStdString());
}
BENCHMARK(BM_PlantHistory)->Args({0, 60})->Args({1, 60})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A plant's first connect: 5,000 tags whose tables do not exist yet, and
// their values at 20,000 a second from the moment the protocol connects,
// for the seconds given as argument (every tag changing four times a
// second, in one publish batch every 10 ms). The second argument chooses
// the server: 0 PostgreSQL, 1 MariaDB sized for a plant, 2 MariaDB with a
// stock configuration (durable commits and the server's own defaults).
// Counters: the time until every tag's table was made (its first value
// stored; -0.001 when not every table was made by the end), the values not
// stored once everything sent was answered or a minute passed (dropped
// while the tables were made, failed, or still waiting for their tables),
// the values dropped past the pending bound, and the values offered. With KV_BENCH_BUSY_PROCESSES=N, N processes spin
// on the CPU beside it; the load average is reported.
void BM_PlantStart(benchmark::State& state)
{
    constexpr int kTags = 5000;
    constexpr int kTickMs = 10;
    constexpr int kPerTick = 200;
    const int seconds = static_cast<int>(state.range(0));
    const int setup = static_cast<int>(state.range(1));
    const auto kind = setup == 0 ? SqlTestServer::Kind::PostgreSql : SqlTestServer::Kind::MariaDb;
    SqlTestServer* server =
        Server(kind, setup == 2 ? SqlTestServer::Durability::Stock : SqlTestServer::Durability::Durable);
    const BusyLoad busy;
    for (auto _ : state) {
        QStringList tags;
        ProtocolIf::Pointer protocol = PlantProtocol(server, kTags, tags);
        QThread thread;
        thread.start();
        protocol->MoveToThreadSlot(&thread);
        const qint64 total = qint64(seconds) * 1000 / kTickMs * kPerTick;
        std::mutex lock;
        std::map<QString, qint64> firstStored;
        std::atomic<qint64> committed{0};
        QElapsedTimer clock;
        QObject::connect(
            protocol.get(), &ProtocolIf::ValueChanged, protocol.get(),
            [&](const QString&, const QString& tag, const QString&, const std::optional<QString>&) {
                ++committed;
                std::lock_guard guard(lock);
                firstStored.try_emplace(tag, clock.elapsed());
            },
            Qt::DirectConnection);
        std::atomic<bool> connected{false};
        QObject::connect(
            protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
            [&](const QString&, const QString& status, bool) { connected = status == "Connected"; },
            Qt::DirectConnection);
        protocol->Connect();
        clock.start();
        if (!TestSupport::WaitUntil([&] { return connected.load(); }, 30000))
            qFatal("the protocol did not connect");
        qint64 next = 0;
        while (next < total) {
            if (clock.elapsed() < next / kPerTick * kTickMs) {
                QThread::msleep(1);
                continue;
            }
            QList<PublishRequest> batch;
            for (int i = 0; i < kPerTick; ++i, ++next)
                batch.append({tags[next % kTags], QString::number(next), QStringLiteral("PLC::src"), {}});
            protocol->PublishBatch(batch);
        }
        TestSupport::WaitUntil([&] { return committed >= total; }, 60000);
        qint64 tablesMs = -1;
        {
            std::lock_guard guard(lock);
            for (const auto& [tag, at] : firstStored)
                tablesMs = std::max(tablesMs, at);
            if (firstStored.size() < std::size_t(kTags))
                tablesMs = -1;
        }
        state.counters["tables_s"] = double(tablesMs) / 1000.0;
        state.counters["not_stored"] = double(total - committed);
        auto properties = protocol->GetProperties();
        TestSupport::WaitUntil([&] { return properties.isFinished(); }, 10000);
        state.counters["dropped"] =
            double(properties.result().customData.value(QStringLiteral("HistoryDroppedValues")).toLongLong());
        state.counters["offered"] = double(total);
        state.counters["load_1m"] = BusyLoad::LoadAverage();
        state.counters["busy_processes"] = busy.Processes();
        auto disconnected = protocol->Disconnect();
        TestSupport::WaitUntil([&] { return disconnected.isFinished(); }, 60000);
        protocol.release()->deleteLater();
        thread.quit();
        thread.wait();
    }
    static const char* const kSetups[] = {"PostgreSQL", "MariaDB sized", "MariaDB stock"};
    state.SetLabel(kSetups[setup]);
}
BENCHMARK(BM_PlantStart)->Args({40, 0})->Args({40, 1})->Args({40, 2})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Fills the tag's table with rows one a second from kBase.
void FillHistory(SqlTestServer* server, const QString& database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(
        server->ServerKind() == SqlTestServer::Kind::PostgreSql ? "QPSQL" : "QMARIADB", "bench_loader");
    const auto settings = server->Settings(database);
    db.setHostName("127.0.0.1");
    db.setPort(server->Port());
    db.setDatabaseName(database);
    db.setUserName(SqlTestServer::kUser);
    db.setPassword(SqlTestServer::kPassword);
    if (!db.open())
        qFatal("cannot open the loader connection");
    constexpr int kBatch = 25000;
    for (int start = 0; start < kHistoryRows; start += kBatch) {
        QVariantList senders, times, values, types;
        for (int i = start; i < start + kBatch; ++i) {
            senders << QStringLiteral("P");
            times << QDateTime::fromMSecsSinceEpoch(kBase + i * 1000LL, Qt::UTC).toString(Qt::ISODateWithMs);
            values << QString::number(std::sin(i / 500.0) * 100.0);
            types << QStringLiteral("float");
        }
        db.transaction();
        QSqlQuery insert(db);
        insert.prepare("INSERT INTO history (sender_protocol, sender_tag, timestamp_utc, value, value_type) "
                       "VALUES (?, ?, ?, ?, ?)");
        insert.addBindValue(senders);
        insert.addBindValue(senders);
        insert.addBindValue(times);
        insert.addBindValue(values);
        insert.addBindValue(types);
        if (!insert.execBatch() || !db.commit())
            qFatal("cannot load the history rows");
    }
    db.close();
}

void BM_HistoryQuery250kRows(benchmark::State& state)
{
    const auto kind = static_cast<SqlTestServer::Kind>(state.range(0));
    SqlTestServer* server = Server(kind);
    const QString database = server->CreateDatabase();
    ProtocolIf::Pointer protocol = ConnectedProtocol(server, database, QStringLiteral("history"));
    protocol->Publish(QStringLiteral("history"), QStringLiteral("0"), QStringLiteral("PLC::history"));
    if (!WaitForHistory(protocol.get()))
        qFatal("the first value was not stored");
    server->Run(database, QStringLiteral("DELETE FROM history"));
    FillHistory(server, database);
    QSqlDatabase::removeDatabase("bench_loader");
    const qint64 end = kBase + (kHistoryRows - 1) * 1000LL;
    for (auto _ : state) {
        const DashboardHistoryResult result = protocol->QueryDashboardHistory("history", kBase, end, 1000).result();
        if (!result.errorCode.isEmpty() || result.points.size() > 1000)
            state.SkipWithError(qPrintable(result.errorCode + ": " + result.errorMessage));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kHistoryRows);
    state.SetLabel(SqlTestServer::DbType(kind).toStdString());
}
BENCHMARK(BM_HistoryQuery250kRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
