// SQL history on throw-away PostgreSQL and MariaDB servers: numeric values
// stored per second through the SQL Database protocol (value row and running
// statistics), and one dashboard history query over 250,000 rows at a budget
// of 1,000 points.
#include "protocol_if.h"
#include "sql_test_server.h"
#include "test_support.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr qint64 kBase = 1704067200000;  // 2024-01-01T00:00:00.000Z
constexpr int kHistoryRows = 250000;

SqlTestServer* Server(SqlTestServer::Kind kind)
{
    static std::map<SqlTestServer::Kind, std::unique_ptr<SqlTestServer>> servers;
    auto& slot = servers[kind];
    if (!slot) {
        slot = std::make_unique<SqlTestServer>(kind);
        QString error;
        if (!slot->Start(&error))
            qFatal("cannot start the server: %s", qPrintable(error));
    }
    return slot.get();
}

ProtocolIf::Pointer ConnectedProtocol(SqlTestServer* server, const QString& database, const QString& tag)
{
    ProtocolData data;
    data.name = QStringLiteral("bench");
    data.customData = server->Settings(database);
    data.AddNewTag(TestSupport::MakeTag(tag));
    ProtocolIf::Pointer protocol = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
    bool connected = false;
    QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                     [&](const QString&, const QString& status, bool) { connected = status == "Connected"; });
    protocol->Connect();
    if (!connected)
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
    for (auto _ : state)
        protocol->Publish(QStringLiteral("power"), QString::number(++value), QStringLiteral("PLC::power"));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(SqlTestServer::DbType(kind).toStdString());
}
BENCHMARK(BM_StoreNumericValues)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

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
