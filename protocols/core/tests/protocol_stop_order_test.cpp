// The order in which protocols stop: sources before the protocols they
// feed, protocols feeding one another together.
#include "manager_fixture.h"
#include "protocol_stop_order.h"

namespace {

using namespace ManagerTest;

TEST(StopStages, SourcesStopBeforeWhatTheyFeed)
{
    struct Case {
        const char* name;
        QStringList names;
        QHash<QString, QSet<QString>> feeds;
        QList<QStringList> stages;
    };
    const QList<Case> cases{
        {"unlinked", {"b", "a"}, {}, {{"a", "b"}}},
        {"chain", {"a", "b", "c"}, {{"c", {"b"}}, {"b", {"a"}}}, {{"c"}, {"b"}, {"a"}}},
        {"diamond", {"s", "x", "y", "t"}, {{"s", {"x", "y"}}, {"x", {"t"}}, {"y", {"t"}}}, {{"s"}, {"x", "y"}, {"t"}}},
        {"circle fed from outside", {"a", "b", "c"}, {{"a", {"b"}}, {"b", {"a"}}, {"c", {"a"}}}, {{"c"}, {"a", "b"}}},
        {"circle feeding on", {"a", "b", "z"}, {{"a", {"b"}}, {"b", {"a", "z"}}}, {{"a", "b"}, {"z"}}},
        {"own tags and unknown names", {"a", "b"}, {{"a", {"a", "gone"}}, {"b", {"a"}}}, {{"b"}, {"a"}}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(Protocols::StopStages(each.names, each.feeds), each.stages) << each.name;
}

TEST_F(ManagerFixture, DisconnectAllStopsASourceBeforeTheProtocolItFeeds)
{
    // Name order would disconnect the destination first; both share a worker.
    ProtocolData source = FakeData("b_source", {"x"}, {{"FakeDisconnectDelayMs", 300}});
    source.tags["x"].links.insert(ProtocolTagLink::MakeLinkName("a_destination", "x"), MakeLink("a_destination", "x"));
    CreateConnected(source);
    CreateConnected(FakeData("a_destination", {"x"}));
    for (const char* name : {"a_destination", "b_source"})
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return Snapshot(name).IsConnected(); }));
    FakeProtocol::ClearJournal();
    QFuture<DisconnectReport> report = manager->DisconnectAllAsync(std::chrono::milliseconds(10000));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return report.isFinished(); }, 10000));
    EXPECT_EQ(report.result().disconnected, QStringList({"b_source", "a_destination"}));
    QStringList released;
    for (const FakeProtocol::Event& event : FakeProtocol::Journal()) {
        if (event.kind == "release")
            released << event.protocol;
    }
    EXPECT_EQ(released, QStringList({"b_source", "a_destination"}));
}

}  // namespace
