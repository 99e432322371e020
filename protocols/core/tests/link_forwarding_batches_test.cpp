#include "coalescing_queue.h"
#include "manager_fixture.h"
#include "value_change_inbox.h"

using TestSupport::WaitUntil;

namespace {

// Fakes A and B, connected, each tag of A linked to the tag of that name on B.
class LinkedPairFixture : public ManagerFixture {
protected:
    bool ConnectLinked(const QStringList& tags)
    {
        ProtocolData a = FakeData("A", tags);
        for (const QString& tag : tags)
            a.AddNewTagLinkToLinkList(tag, MakeLink("B", tag));
        CreateConnected(a);
        CreateConnected(FakeData("B", tags, {{"FakeEcho", false}}));
        return WaitUntil([&] { return Snapshot("B").IsConnected() && Snapshot("A").IsConnected(); });
    }
};

}  // namespace

// A burst of changes over many tags reaches the destination complete and in
// the order the source reported it, though it travels in batches.
TEST_F(LinkedPairFixture, BurstOfValuesArrivesCompleteAndInOrder)
{
    QStringList tags;
    for (int t = 0; t < 20; ++t)
        tags << QStringLiteral("t%1").arg(t);
    ASSERT_TRUE(ConnectLinked(tags));

    QStringList expected;
    for (int i = 0; i < 3000; ++i) {
        const QString tag = tags[i % tags.size()];
        FakeProtocol::Report("A", tag, QString::number(i));
        expected << tag + "=" + QString::number(i);
    }
    ASSERT_TRUE(WaitUntil([&] { return Writes("B").size() >= expected.size(); }, 20000));
    EXPECT_EQ(Writes("B"), expected);
}

// Values a driver hands over many at once (a whole read) travel as one
// hand-over; mixed with single reports, every value still arrives, in order.
TEST_F(LinkedPairFixture, ValuesHandedOverTogetherKeepTheirOrder)
{
    const QStringList tags{"t0", "t1", "t2"};
    ASSERT_TRUE(ConnectLinked(tags));

    QStringList expected;
    int next = 0;
    for (int round = 0; round < 40; ++round) {
        QList<std::pair<QString, QString>> batch;
        for (int i = 0; i < 25; ++i, ++next) {
            batch.append({tags[next % tags.size()], QString::number(next)});
            expected << batch.last().first + "=" + batch.last().second;
        }
        FakeProtocol::ReportBatch("A", batch);
        const QString tag = tags[next % tags.size()];
        FakeProtocol::Report("A", tag, QString::number(next));
        expected << tag + "=" + QString::number(next++);
    }
    ASSERT_TRUE(WaitUntil([&] { return Writes("B").size() >= expected.size(); }, 20000));
    EXPECT_EQ(Writes("B"), expected);
}

// A source counts its values until every publish made of them is answered,
// so that a poll can wait for its last values to leave: the count comes back
// to nothing once they are written, also for values without a link and for
// links whose destination has gone.
TEST_F(LinkedPairFixture, EveryValueIsSettledOnceItsPublishesAreAnswered)
{
    const QStringList tags{"t0", "t1"};
    ProtocolData a = FakeData("A", tags + QStringList{"free"});
    for (const QString& tag : tags)
        a.AddNewTagLinkToLinkList(tag, MakeLink("B", tag));
    CreateConnected(a);
    CreateConnected(FakeData("B", tags, {{"FakeEcho", false}}));
    ASSERT_TRUE(WaitUntil([&] { return Snapshot("B").IsConnected() && Snapshot("A").IsConnected(); }));
    const auto unsettled = [] {
        return FakeProtocol::Query("A", [](FakeProtocol& source) { return source.ValueChanges()->Unsettled(); })
            .value_or(-1)
            .toLongLong();
    };

    for (int i = 0; i < 500; ++i)
        FakeProtocol::ReportBatch("A", {{"t0", QString::number(i)}, {"t1", QString::number(i)}, {"free", QString::number(i)}});
    ASSERT_TRUE(WaitUntil([&] { return Writes("B").size() >= 1000; }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return unsettled() == 0; })) << unsettled();

    manager->RemoveProtocolInstance("B");
    for (int i = 0; i < 50; ++i)
        FakeProtocol::Report("A", "t0", QString::number(1000 + i));
    EXPECT_TRUE(WaitUntil([&] { return unsettled() == 0; })) << unsettled();
}

// A source that holds its next read until its values are settled is woken
// once, when the last of them is (or all but those it leaves on their way),
// and only when it asked.
TEST(ValueChangeInboxTest, WakesTheSourceOnceWhenItsLastValueIsSettled)
{
    ValueChangeInbox inbox;
    inbox.Attach();
    int wakes = 0;
    inbox.SetSettledWake([&wakes] { ++wakes; });
    EXPECT_FALSE(inbox.WakeWhenSettled());

    inbox.PushAll({{"A", ProtocolType::Unknown, "t0", "1"}, {"A", ProtocolType::Unknown, "t1", "1"}});
    EXPECT_TRUE(inbox.WakeWhenSettled());
    inbox.Settle(1);
    EXPECT_EQ(wakes, 0);
    inbox.Settle(1);
    EXPECT_EQ(wakes, 1);

    // Not asked: no wake.
    inbox.Push({"A", ProtocolType::Unknown, "t0", "2"});
    inbox.Settle(1);
    EXPECT_EQ(wakes, 1);

    // Asked to leave the last hand-over of two on its way: woken once the
    // first is settled, and not again for the second.
    inbox.PushAll({{"A", ProtocolType::Unknown, "t0", "4"}, {"A", ProtocolType::Unknown, "t1", "4"}});
    inbox.PushAll({{"A", ProtocolType::Unknown, "t0", "5"}, {"A", ProtocolType::Unknown, "t1", "5"}});
    EXPECT_EQ(inbox.Pushed(), 7);
    EXPECT_TRUE(inbox.WakeWhenSettled(2));
    inbox.Settle(1);
    EXPECT_EQ(wakes, 1);
    inbox.Settle(1);
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(inbox.WakeWhenSettled(2));
    inbox.Settle(2);
    EXPECT_EQ(wakes, 2);

    // Taken back, as by a source that goes: no wake either.
    inbox.Push({"A", ProtocolType::Unknown, "t0", "3"});
    EXPECT_TRUE(inbox.WakeWhenSettled());
    inbox.SetSettledWake({});
    inbox.Settle(1);
    EXPECT_EQ(wakes, 2);
}

namespace {

struct Item {
    QString tag;
    int value;
};

QStringList Contents(QList<Item> items)
{
    QStringList out;
    for (const Item& item : items)
        out << item.tag + "=" + QString::number(item.value);
    return out;
}

}  // namespace

// Below its bound the queue keeps everything in order; at the bound a tag's
// newer value takes its older value's place, and new tags still join.
TEST(CoalescingQueueTest, KeepsOrderBelowTheBoundAndCoalescesPerTagAtIt)
{
    struct Case {
        const char* label;
        QList<Item> pushed;
        QStringList kept;
        qint64 coalesced;
    };
    const QList<Case> cases = {
        {"below the bound", {{"a", 1}, {"a", 2}, {"b", 3}}, {"a=1", "a=2", "b=3"}, 0},
        {"newest replaces in place", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"a", 5}, {"b", 6}},
         {"a=5", "b=6", "c=3", "d=4"}, 2},
        {"new tag joins past the bound", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"e", 6}},
         {"a=1", "b=2", "c=3", "d=4", "e=6"}, 1},
    };
    for (const Case& c : cases) {
        CoalescingQueue<Item> queue(4, [](const Item& item) { return item.tag; });
        for (const Item& item : c.pushed)
            queue.Push(item);
        EXPECT_EQ(queue.TakeCoalescedCount(), c.coalesced) << c.label;
        EXPECT_EQ(Contents(queue.TakeAll()), c.kept) << c.label;
        EXPECT_TRUE(queue.IsEmpty()) << c.label;
        // Taken empty, the queue is below its bound again.
        queue.Push({"a", 7});
        queue.Push({"a", 8});
        EXPECT_EQ(Contents(queue.TakeAll()), (QStringList{"a=7", "a=8"})) << c.label;
    }
}

// A batch pushed at once ends up exactly as its entries pushed one by one:
// whole below the bound, coalesced per tag from the bound on.
TEST(CoalescingQueueTest, BatchIsTakenAsItsEntriesOneByOne)
{
    struct Case {
        const char* label;
        QList<Item> queued;
        QList<Item> batch;
    };
    const QList<Case> cases = {
        {"fits below the bound", {{"a", 1}}, {{"b", 2}, {"a", 3}}},
        {"into an empty queue", {}, {{"a", 1}, {"a", 2}, {"b", 3}, {"c", 4}}},
        {"crosses the bound", {{"a", 1}, {"b", 2}}, {{"c", 3}, {"a", 4}, {"b", 5}, {"a", 6}, {"d", 7}}},
        {"at the bound already", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, {{"b", 5}, {"e", 6}, {"b", 7}}},
    };
    const auto key = [](const Item& item) { return item.tag; };
    for (const Case& c : cases) {
        CoalescingQueue<Item> batched(4, key);
        CoalescingQueue<Item> single(4, key);
        for (const Item& item : c.queued) {
            batched.Push(item);
            single.Push(item);
        }
        batched.PushAll(c.batch);
        for (const Item& item : c.batch)
            single.Push(item);
        EXPECT_EQ(batched.TakeCoalescedCount(), single.TakeCoalescedCount()) << c.label;
        EXPECT_EQ(Contents(batched.TakeAll()), Contents(single.TakeAll())) << c.label;
    }
}
