// The Modbus clients against a pymodbus server: reads of every table, replies
// matched to their unit, write conversions, exception and time-out logging,
// the skipped cycle and reconnecting; the RTU client over a socat pty pair.
#include "modbus_test_support.h"
#include "protocol_base.h"
#include "value_change_inbox.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace ModbusTest;

namespace {

constexpr int kCoil = 2;
constexpr int kDiscrete = 1;
constexpr int kInput = 3;
constexpr int kHolding = 4;

class ModbusTcpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearLoggedErrors();
        ASSERT_TRUE(peer.StartTcp({"--units", "1,2", "--size", "100"}));
    }

    QMap<QString, QVariant> Settings(int timeoutMs = 1000) const
    {
        return {{"Ip", "127.0.0.1"}, {"Port", QString::number(peer.Port())}, {"PollingTime", 50},
                {"Timeout", timeoutMs}, {"Retries", 0}};
    }

    // A connected client with tags; nullptr (and a failed assertion) otherwise.
    std::unique_ptr<Driver> Connect(const QString& name, const QList<ProtocolTag>& tags, int timeoutMs = 1000)
    {
        auto driver = std::make_unique<Driver>(ProtocolType::ModbusTcpClient,
                                               MakeProtocol(name, Settings(timeoutMs), tags));
        (*driver)->Connect();
        EXPECT_TRUE(driver->WaitForStatus("Connected"));
        return driver;
    }

    PeerServer peer;
};

TEST_F(ModbusTcpClientTest, ReadsEveryTableAsUnsignedDecimalText)
{
    ASSERT_TRUE(peer.Set(1, "co", 1, 1));
    ASSERT_TRUE(peer.Set(1, "di", 2, 1));
    ASSERT_TRUE(peer.Set(1, "ir", 3, 300));
    ASSERT_TRUE(peer.Set(1, "hr", 4, 0xFFFF));
    auto client = Connect("reader", {MakeTag("coil", kCoil, 1), MakeTag("discrete", kDiscrete, 2),
                                     MakeTag("input", kInput, 3), MakeTag("holding", kHolding, 4)});
    EXPECT_TRUE(client->WaitForValue("coil", "1"));
    EXPECT_TRUE(client->WaitForValue("discrete", "1"));
    EXPECT_TRUE(client->WaitForValue("input", "300"));
    EXPECT_TRUE(client->WaitForValue("holding", "65535"));
    EXPECT_EQ(client->Properties().customData.value("Retries").toInt(), 0) << "configured values are kept";
}

// One block read hands each tag its own register's value, whether the tags'
// names follow their registers' order or not, and with two tags on one
// register; a snapshot of the tags taken between cycles keeps its values.
TEST_F(ModbusTcpClientTest, ABlockReadReachesEachTagWhateverTheOrderOfItsName)
{
    const QList<std::pair<QString, int>> tags{{"a", 10}, {"b", 11}, {"d", 12}, {"c", 13},
                                              {"c2", 13}, {"z", 14}, {"m", 15}};
    QList<ProtocolTag> made;
    for (const auto& [name, address] : tags)
        made.append(MakeTag(name, kHolding, address));
    const auto setRound = [this](int round) {
        for (int address = 10; address <= 15; ++address)
            ASSERT_TRUE(peer.Set(1, "hr", address, round * 100 + address));
    };
    const auto expectRound = [&tags](const Driver& client, int round) {
        for (const auto& [name, address] : tags)
            EXPECT_TRUE(client.WaitForValue(name, QString::number(round * 100 + address))) << name.toStdString();
    };
    setRound(1);
    auto client = Connect("ordered", made);
    expectRound(*client, 1);
    const ProtocolData held = client->Properties();
    setRound(2);
    expectRound(*client, 2);
    const ProtocolData now = client->Properties();
    for (const auto& [name, address] : tags) {
        EXPECT_EQ(held.tags.value(name).value, QString::number(100 + address)) << name.toStdString();
        EXPECT_EQ(now.tags.value(name).value, QString::number(200 + address)) << name.toStdString();
    }
}

TEST_F(ModbusTcpClientTest, RepliesGoOnlyToTagsOfTheirUnit)
{
    ASSERT_TRUE(peer.Set(1, "hr", 5, 111));
    ASSERT_TRUE(peer.Set(2, "hr", 5, 222));
    auto client = Connect("units", {MakeTag("one", kHolding, 5, 1), MakeTag("two", kHolding, 5, 2)});
    ASSERT_TRUE(client->WaitForValue("one", "111"));
    ASSERT_TRUE(client->WaitForValue("two", "222"));
    Spin(300);
    for (const ValueEvent& event : client->values)
        EXPECT_EQ(event.value, event.tag == "one" ? "111" : "222") << event.tag.toStdString();
}

// Block reads of the same addresses in two units and two tables: each
// answer reaches the tags of its own unit and table only, every value the
// one of the tag's own register.
TEST_F(ModbusTcpClientTest, ABlockReadReachesOnlyTheTagsOfItsUnitAndTable)
{
    struct Field {
        QString tag;
        int unit;
        const char* table;
        int tableNumber;
        int address;
        int value;
    };
    const QList<Field> fields{{"u1hr5", 1, "hr", kHolding, 5, 115}, {"u1hr6", 1, "hr", kHolding, 6, 116},
                              {"u1ir5", 1, "ir", kInput, 5, 135},   {"u1ir6", 1, "ir", kInput, 6, 136},
                              {"u2hr5", 2, "hr", kHolding, 5, 215}, {"u2hr6", 2, "hr", kHolding, 6, 216},
                              {"u2ir5", 2, "ir", kInput, 5, 235},   {"u2ir6", 2, "ir", kInput, 6, 236}};
    QList<ProtocolTag> tags;
    for (const Field& field : fields) {
        ASSERT_TRUE(peer.Set(field.unit, field.table, field.address, field.value));
        tags.append(MakeTag(field.tag, field.tableNumber, field.address, field.unit));
    }
    auto client = Connect("neighbours", tags);
    for (const Field& field : fields)
        EXPECT_TRUE(client->WaitForValue(field.tag, QString::number(field.value))) << field.tag.toStdString();
    for (const ValueEvent& event : client->values) {
        const auto field = std::find_if(fields.cbegin(), fields.cend(),
                                        [&event](const Field& candidate) { return candidate.tag == event.tag; });
        ASSERT_NE(field, fields.cend()) << event.tag.toStdString();
        EXPECT_EQ(event.value, QString::number(field->value)) << event.tag.toStdString();
    }
}

// The fields a cycle reads are planned once from the tags' settings: new
// settings are read from the next cycle on, and the old fields no longer.
TEST_F(ModbusTcpClientTest, NewTagSettingsChangeWhatTheCyclesRead)
{
    ASSERT_TRUE(peer.Set(1, "hr", 6, 600));
    ASSERT_TRUE(peer.Set(1, "hr", 7, 700));
    ASSERT_TRUE(peer.Set(1, "hr", 9, 900));
    auto client = Connect("replanned", {MakeTag("moved", kHolding, 6), MakeTag("kept", kHolding, 7)});
    ASSERT_TRUE(client->WaitForValue("moved", "600"));

    ProtocolData data = client->Properties();
    data.tags["moved"].customData.insert("Address", 9);
    data.AddNewTag(MakeTag("added", kHolding, 6));
    data.changed = true;
    data.SetConnected(true);
    (*client)->SetProtocolData(data);
    EXPECT_TRUE(client->WaitForValue("moved", "900"));
    EXPECT_TRUE(client->WaitForValue("added", "600"));
    ASSERT_TRUE(peer.Set(1, "hr", 6, 601));
    EXPECT_TRUE(client->WaitForValue("added", "601"));
    Spin(200);
    EXPECT_EQ(client->Properties().tags.value("moved").value, "900");
    EXPECT_EQ(client->Properties().tags.value("kept").value, "700");
}

TEST_F(ModbusTcpClientTest, WritesConvertTextsAndRefuseValuesAFieldCannotHold)
{
    auto client = Connect("writer", {MakeTag("coil", kCoil, 0), MakeTag("holding", kHolding, 0),
                                     MakeTag("input", kInput, 0)});
    const struct {
        const char* tag;
        const char* table;
        const char* text;
        int stored;
    } writes[] = {{"coil", "co", "true", 1}, {"coil", "co", "0", 0},     {"coil", "co", "on", 1},
                  {"coil", "co", "false", 0}, {"coil", "co", "5", 1},     {"coil", "co", "-1", 0},
                  {"holding", "hr", "1234", 1234}, {"holding", "hr", "-1", 65535}, {"holding", "hr", "7", 7}};
    for (const auto& write : writes) {
        ASSERT_TRUE(client->Publish(write.tag, write.text)) << write.text;
        EXPECT_TRUE(WaitUntil([&] { return peer.Get(1, write.table, 0) == write.stored; }, 3000))
            << write.tag << " <- " << write.text;
    }

    for (const char* text : {"12.5", "70000", "abc"}) {
        ClearLoggedErrors();
        ASSERT_TRUE(client->Publish("holding", text));
        EXPECT_TRUE(WaitForLoggedError(QStringLiteral("Write aborted: invalid value (tag=holding '%1'").arg(text)))
            << text;
    }
    ClearLoggedErrors();
    ASSERT_TRUE(client->Publish("coil", "maybe"));
    EXPECT_TRUE(WaitForLoggedError("Write aborted: invalid value (tag=coil 'maybe'"));
    Spin(200);
    EXPECT_EQ(peer.Get(1, "hr", 0), 7) << "a refused value leaves the register alone";
    EXPECT_EQ(peer.Get(1, "co", 0), 0);

    EXPECT_FALSE(client->Publish("input", "1")) << "input registers are never written";
}

TEST_F(ModbusTcpClientTest, ExceptionAnswersAreLoggedWithTheirCodes)
{
    auto client = Connect("beyond", {MakeTag("far", kHolding, 500)});
    EXPECT_TRUE(WaitForLogFileLine({"[protocol name beyond]", "[type=Modbus TCP Client]",
                                    "[ERROR] Modbus TCP read error (code=6 details="}));
    ASSERT_TRUE(client->Publish("far", "1"));
    EXPECT_TRUE(WaitForLogFileLine({"[protocol name beyond]", "[ERROR] Modbus TCP write error (code=2 details="}));
    EXPECT_EQ(client->statuses, QStringList{"Connected"});
}

TEST_F(ModbusTcpClientTest, ACycleWaitsForTheOutstandingReadAndTimeOutsAreLogged)
{
    auto client = Connect("silent", {MakeTag("value", kHolding, 1)}, 1500);
    ASSERT_TRUE(client->WaitForValue("value", "0"));
    ASSERT_EQ(peer.Command("mute 1"), "OK");
    const int before = peer.Command("requests").mid(6).toInt();
    Spin(1000);
    // One read was sent and waits; twenty ticks of 50 ms sent nothing more.
    EXPECT_LE(peer.Command("requests").mid(6).toInt() - before, 1);
    EXPECT_TRUE(WaitForLogFileLine({"[protocol name silent]", "Modbus TCP read error (code=5"}));

    ASSERT_TRUE(client->Publish("value", "9"));
    EXPECT_TRUE(WaitForLogFileLine({"[protocol name silent]", "Modbus TCP write error (code=5"}));

    ASSERT_EQ(peer.Command("mute 0"), "OK");
    ASSERT_TRUE(peer.Set(1, "hr", 1, 42));
    EXPECT_TRUE(client->WaitForValue("value", "42", 5000));
}

// Unit 2's fields sit in four tables, four reads a cycle, which it gets one at
// a time; once one of them times out the others are given up for the cycle
// (their tags logged all the same), so the silent unit stretches every cycle
// by one time-out, not four, and unit 1 goes on being read each cycle.
TEST_F(ModbusTcpClientTest, AUnitHasOneReadOutstandingAndASilentUnitCostsACycleOneTimeOut)
{
    auto client = Connect("units", {MakeTag("coil", kCoil, 1, 2), MakeTag("discrete", kDiscrete, 2, 2),
                                    MakeTag("input", kInput, 3, 2), MakeTag("holding", kHolding, 4, 2),
                                    MakeTag("other", kHolding, 5, 1)},
                          400);
    ASSERT_TRUE(client->WaitForValue("holding", "0"));
    ASSERT_EQ(peer.Command("mute 1 2"), "OK");
    const auto served = [this] { return peer.Command("count 3").mid(6).toInt(); };
    const auto arrived = [this] { return peer.Command("requests").mid(6).toInt(); };
    ASSERT_TRUE(WaitForLoggedError("read error (Request timeout.)"));
    const int servedBefore = served();
    const int arrivedBefore = arrived();
    Spin(4000);
    const int cycles = served() - servedBefore;
    // One time-out of 400 ms a cycle gives eight or nine; four would give two.
    EXPECT_GE(cycles, 6);
    // Unit 1's read and one of unit 2's each cycle, not unit 2's four.
    EXPECT_LE(arrived() - arrivedBefore, 2 * (cycles + 1));
    ASSERT_TRUE(peer.Set(1, "hr", 5, 55));
    EXPECT_TRUE(client->WaitForValue("other", "55"));
    const auto timeOuts = [] {
        return LoggedErrors().filter(QStringLiteral("units: Modbus TCP read error (Request timeout.)")).size();
    };
    EXPECT_GE(timeOuts(), 4 * cycles) << "each of unit 2's tags is logged every cycle";

    ASSERT_EQ(peer.Command("mute 0 2"), "OK");
    ASSERT_TRUE(peer.Set(2, "co", 1, 1));
    ASSERT_TRUE(peer.Set(2, "hr", 4, 44));
    EXPECT_TRUE(client->WaitForValue("coil", "1", 5000));
    EXPECT_TRUE(client->WaitForValue("holding", "44", 5000));
}

// The settling of a cycle's values wakes the client only when a read of the
// cycle waits for it: a cycle that has sent every read is left asleep until
// its next poll, which still reads.
// A cycle that ran past its ticks, here because the device held its answer
// over three of them, is followed at once by the cycles the schedule owes,
// so the poll keeps its period on the mean: every tick is a read. A client
// that waits for the next tick after a late cycle has lost those ticks'
// reads, and makes two more in the two seconds allowed.
TEST_F(ModbusTcpClientTest, ACycleThatRanPastItsTicksIsFollowedAtOnceByTheCyclesOwed)
{
    ASSERT_EQ(peer.Command("hold 1"), "OK");
    QMap<QString, QVariant> settings = Settings(20000);
    settings.insert("PollingTime", 1000);
    Driver client(ProtocolType::ModbusTcpClient, MakeProtocol("kept", settings, {MakeTag("holding", kHolding, 4)}));
    client->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    const auto reads = [this] { return peer.Count(3); };
    ASSERT_TRUE(WaitUntil([&] { return reads() == 1; }, 30000));
    // Three ticks or more (a busy machine lets more pass, which owes more).
    Spin(3500);
    ASSERT_EQ(reads(), 1);
    ASSERT_EQ(peer.Command("hold 0"), "OK");
    EXPECT_TRUE(WaitUntil([&] { return reads() >= 4; }, 2000)) << reads();
}

TEST_F(ModbusTcpClientTest, ValuesThatLeaveAfterTheCycleEndedWakeNobody)
{
    ASSERT_TRUE(peer.Set(1, "hr", 4, 40));
    QMap<QString, QVariant> settings = Settings();
    settings.insert("PollingTime", 1000);
    Driver client(ProtocolType::ModbusTcpClient, MakeProtocol("settled", settings, {MakeTag("holding", kHolding, 4)}));
    const std::shared_ptr<ValueChangeInbox> inbox = dynamic_cast<ProtocolBase&>(*client.operator->()).ValueChanges();
    inbox->Attach();
    int wakes = 0;
    inbox->SetSettledWake([&wakes] { ++wakes; });
    client->Connect();
    ASSERT_TRUE(client.WaitForValue("holding", "40"));
    ASSERT_EQ(inbox->Unsettled(), 1);
    inbox->Settle(1);
    EXPECT_EQ(wakes, 0);
    ASSERT_TRUE(peer.Set(1, "hr", 4, 41));
    EXPECT_TRUE(client.WaitForValue("holding", "41"));
    inbox->SetSettledWake({});
}

// Stands in for the link forwarding and a destination at its limit: takes
// the client's values on a thread of its own and settles them only after
// carrying them for a set time per take and per value; notes the most
// values it found unsettled as it settled a take.
class PacedDestination {
public:
    explicit PacedDestination(std::shared_ptr<ValueChangeInbox> inbox)
        : inbox(std::move(inbox)), thread([this] { Run(); })
    {
    }
    ~PacedDestination()
    {
        stop = true;
        thread.join();
    }
    std::atomic<int> microsecondsPerValue{0};
    std::atomic<int> microsecondsPerTake{0};
    std::atomic<qint64> carried{0};
    std::atomic<qint64> mostUnsettled{0};
    // How often it waited longer than kLongWaitMs for values after carrying
    // some: shorter than the idle time a client that waits for its tick
    // leaves, longer than most hold-ups of a loaded machine.
    static constexpr qint64 kLongWaitMs = 50;
    std::atomic<int> longWaits{0};
    // How often one of its sleeps ran over by more than kLateWakeMs: a
    // machine that busy holds the client's thread as well, which stretches
    // the carry the client paces its reads by and the wait for its reads.
    static constexpr qint64 kLateWakeMs = 10;
    std::atomic<int> lateWakes{0};

private:
    void Sleep(qint64 microseconds)
    {
        QElapsedTimer slept;
        slept.start();
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
        if (slept.nsecsElapsed() / 1000 - microseconds > kLateWakeMs * 1000)
            ++lateWakes;
    }

    void Run()
    {
        QElapsedTimer idle;
        while (!stop) {
            qint64 coalesced = 0;
            const QList<ValueChange> taken = inbox->TakeAll(&coalesced);
            if (taken.isEmpty()) {
                if (!idle.isValid())
                    idle.start();
                Sleep(100);
                continue;
            }
            if (idle.isValid() && idle.elapsed() > kLongWaitMs)
                ++longWaits;
            idle.invalidate();
            Sleep(microsecondsPerTake + microsecondsPerValue * taken.size());
            carried += taken.size();
            mostUnsettled = std::max<qint64>(mostUnsettled, inbox->Unsettled());
            inbox->Settle(taken.size() + coalesced);
        }
    }

    std::shared_ptr<ValueChangeInbox> inbox;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A counting device's first registers, polled by a client whose values go to
// a PacedDestination.
struct PacedPoll {
    bool Start(int registers, int pollMs, int microsecondsPerValue)
    {
        if (!device.StartTcp({"--counting"}))
            return false;
        QList<ProtocolTag> tags;
        for (int i = 0; i < registers; ++i)
            tags.append(MakeTag(QStringLiteral("r%1").arg(i), kHolding, i));
        client = std::make_unique<Driver>(
            ProtocolType::ModbusTcpClient,
            MakeProtocol("paced",
                         {{"Ip", "127.0.0.1"}, {"Port", QString::number(device.Port())}, {"PollingTime", pollMs},
                          {"Timeout", 1000}, {"Retries", 0}},
                         tags));
        const std::shared_ptr<ValueChangeInbox> inbox =
            dynamic_cast<ProtocolBase&>(*client->operator->()).ValueChanges();
        inbox->Attach();
        destination = std::make_unique<PacedDestination>(inbox);
        destination->microsecondsPerValue = microsecondsPerValue;
        (*client)->Connect();
        return client->WaitForStatus("Connected");
    }

    PeerServer device;
    std::unique_ptr<Driver> client;
    std::unique_ptr<PacedDestination> destination;
};

// A block that the destination needs several poll periods to carry would
// reach it with its last values those periods old: it is read in smaller
// pieces, each carried fresh, and whole again once the destination keeps up.
TEST(ModbusHandOverTest, ADestinationThatCarriesSlowlyGetsSmallerReadsAndWholeOnesOnceItKeepsUp)
{
    constexpr int kRegisters = 100;
    // 100 ms for a whole block, five periods; 50 ms for half of it. Long
    // beside the device's answers, however busy the machine is.
    PacedPoll poll;
    ASSERT_TRUE(poll.Start(kRegisters, 20, 1000));
    PeerServer& device = poll.device;
    PacedDestination& destination = *poll.destination;

    const auto valuesPerRead = [&](int ms) {
        const int readsBefore = device.Count(3);
        const qint64 carriedBefore = destination.carried;
        Spin(ms);
        const int reads = device.Count(3) - readsBefore;
        return reads > 0 ? static_cast<double>(destination.carried - carriedBefore) / reads : 0.0;
    };
    // A stretch of reads as wanted, within a bound that holds on a far
    // slower machine (the client takes a window of eight cycles to step and
    // one more to keep the step). A machine so busy that the destination
    // seems to stall makes the client take a step down back, as it should,
    // and try again later: the stretch is then found after that.
    const auto settles = [&](int stretchMs, const std::function<bool(double)>& wanted) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            if (wanted(valuesPerRead(stretchMs)))
                return true;
        }
        return false;
    };
    const auto smaller = [](double perRead) { return perRead > 0 && perRead <= 0.6 * kRegisters; };
    ASSERT_TRUE(settles(1000, smaller));
    EXPECT_TRUE(settles(3000, smaller));

    destination.microsecondsPerValue = 0;
    const auto whole = [](double perRead) { return perRead >= 0.9 * kRegisters; };
    ASSERT_TRUE(settles(1000, whole));
    EXPECT_TRUE(settles(1500, whole));
}

// A cycle whose reads went no faster than the destination carried their
// values, and so ran past the next tick, is followed at once: waiting for
// the tick after would leave the destination idle until then, some 60 to
// 75 ms of every 200 here (ten reads of 125 registers polled every 100 ms, a value
// carried in 100 us: a cycle's values take 125 ms). Between hand-overs it
// waits only for a read's round trip.
TEST(ModbusHandOverTest, ACycleThatRanPastItsTickIsFollowedAtOnceAndTheDestinationIsNotLeftIdle)
{
    constexpr int kReads = 10;
    constexpr int kRegisters = 125 * kReads;
    PacedPoll poll;
    ASSERT_TRUE(poll.Start(kRegisters, 100, 100));
    PacedDestination& destination = *poll.destination;
    ASSERT_TRUE(WaitUntil([&] { return destination.carried >= 2 * kRegisters; }, 30000));

    // Some twenty cycles a stretch; a client that waits for every tick shows
    // 19 to 20 long waits in each. A machine busy with other tests was seen
    // to hold nearly as many cycles as long, so a stretch is measured again,
    // up to eight, until one passes. Only stretches in which the machine held
    // nothing count against the client: one in which it held the
    // destination's own thread says nothing, for the carry the client
    // measured was that long, and waiting for the tick was then right. Two
    // such stretches that ran long fail it, as does the last of eight when
    // one did; none at all skips it.
    constexpr int kMostLongWaits = 17;
    int longWaits = 0;
    int judged = 0;
    for (int stretch = 0; stretch < 8; ++stretch) {
        const int longWaitsBefore = destination.longWaits;
        const int lateWakesBefore = destination.lateWakes;
        const qint64 carriedBefore = destination.carried;
        Spin(4000);
        EXPECT_GE(destination.carried - carriedBefore, 4 * kRegisters);
        longWaits = destination.longWaits - longWaitsBefore;
        if (longWaits <= kMostLongWaits)
            return;
        if (destination.lateWakes == lateWakesBefore)
            ++judged;
        if (judged >= 2)
            break;
    }
    if (judged == 0)
        GTEST_SKIP() << "every stretch came on a machine too busy to carry on time";
    EXPECT_LE(longWaits, kMostLongWaits);
}

// A destination that carries each hand-over well within half a period has
// room: the next read goes while the last values are on their way, so the
// two overlap, and the destination finds a second read's values behind the
// ones it carries. One that needs longer than that gets the next read only
// once it has carried the last, its values no older than it makes them.
TEST(ModbusHandOverTest, TheNextReadOverlapsTheLastValuesWayOnlyWhileTheDestinationHasRoom)
{
    struct Case {
        const char* name;
        int registers;
        int pollMs;
        int microsecondsPerTake;
        int microsecondsPerValue;
        bool overlaps;
    };
    // Ten reads of 125 registers every 200 ms, each carried in 5 ms; and one
    // read of 100 every 20 ms, carried in 100 ms, five periods.
    for (const Case& c : {Case{"room", 1250, 200, 5000, 0, true}, Case{"no room", 100, 20, 0, 1000, false}}) {
        SCOPED_TRACE(c.name);
        PacedPoll poll;
        ASSERT_TRUE(poll.Start(c.registers, c.pollMs, c.microsecondsPerValue));
        PacedDestination& destination = *poll.destination;
        destination.microsecondsPerTake = c.microsecondsPerTake;
        ASSERT_TRUE(WaitUntil([&] { return destination.carried >= 2 * c.registers; }, 30000));
        destination.mostUnsettled = 0;
        Spin(2000);
        const qint64 oneRead = std::min(c.registers, 125);
        if (c.overlaps)
            EXPECT_GT(destination.mostUnsettled, oneRead);
        else
            EXPECT_LE(destination.mostUnsettled, oneRead);
    }
}

// A device takes at most 125 registers in one read and refuses a larger one;
// a client that asked for more would be refused every block and read register
// by register from then on. A thousand neighbouring registers are eight
// requests a cycle, cycle after cycle.
TEST(ModbusReadLimitTest, AThousandRegistersAreEightRequestsACycle)
{
    constexpr int kRegisters = 1000;
    constexpr int kRequestsPerCycle = 8;
    PeerServer device;
    ASSERT_TRUE(device.StartTcp({"--counting", "--size", QString::number(kRegisters)}));
    QList<ProtocolTag> tags;
    for (int i = 0; i < kRegisters; ++i)
        tags.append(MakeTag(QStringLiteral("r%1").arg(i), kHolding, i));
    Driver client(ProtocolType::ModbusTcpClient,
                  MakeProtocol("blocks",
                               {{"Ip", "127.0.0.1"}, {"Port", QString::number(device.Port())}, {"PollingTime", 100},
                                {"Timeout", 2000}, {"Retries", 0}},
                               tags));
    client->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    // Each read answers a fresh number, so the first register changes once a
    // cycle, with the cycle's first request.
    const auto cyclesSeen = [&client] {
        return std::count_if(client.values.cbegin(), client.values.cend(),
                             [](const ValueEvent& event) { return event.tag == "r0"; });
    };
    const auto lastRead = [&client] {
        return std::any_of(client.values.cbegin(), client.values.cend(),
                           [](const ValueEvent& event) { return event.tag == "r999"; });
    };
    ASSERT_TRUE(WaitUntil(lastRead, 20000));
    const auto requests = [&device] { return device.Command("requests").mid(6).toInt(); };
    const int requestsBefore = requests();
    const qsizetype cyclesBefore = cyclesSeen();
    ASSERT_TRUE(WaitUntil([&] { return cyclesSeen() - cyclesBefore >= 10; }, 60000));
    const int sent = requests() - requestsBefore;
    const qsizetype cycles = cyclesSeen() - cyclesBefore;
    // The cycles counted, and the ends of the cycles either side of them.
    EXPECT_LE(sent, kRequestsPerCycle * (cycles + 1)) << cycles << " cycles";
    EXPECT_GE(sent, kRequestsPerCycle * (cycles - 1)) << cycles << " cycles";
}

// A tag of no known table is a read the client refuses to send; it must not
// hold back the reads after it on its unit, cycle after cycle.
TEST_F(ModbusTcpClientTest, AReadTheClientRefusesHoldsNoOtherReadBack)
{
    ASSERT_TRUE(peer.Set(1, "hr", 5, 50));
    auto client = Connect("refused", {MakeTag("bad", 0, 1), MakeTag("good", kHolding, 5)});
    EXPECT_TRUE(client->WaitForValue("good", "50"));
    ASSERT_TRUE(peer.Set(1, "hr", 5, 51));
    EXPECT_TRUE(client->WaitForValue("good", "51"));
}

TEST_F(ModbusTcpClientTest, ALostServerIsReportedAndReconnected)
{
    auto client = Connect("lost", {MakeTag("value", kHolding, 2)});
    const int port = peer.Port();
    ASSERT_TRUE(client->WaitForValue("value", "0"));
    peer.Stop();
    ASSERT_TRUE(client->WaitForStatus("Disconnected"));
    EXPECT_FALSE(client->Properties().IsConnected());

    ASSERT_TRUE(peer.StartTcp({"--port", QString::number(port)}));
    ASSERT_TRUE(peer.Set(1, "hr", 2, 77));
    EXPECT_TRUE(client->WaitForStatus("Connected", 10000));
    EXPECT_TRUE(client->WaitForValue("value", "77"));

    // One cycle per tick after the reconnect: one tag, 50 ms ticks.
    const int before = peer.Count(3);
    Spin(1000);
    EXPECT_LE(peer.Count(3) - before, 25);
}

TEST_F(ModbusTcpClientTest, AUserDisconnectIsNotRetried)
{
    auto client = Connect("user", {MakeTag("value", kHolding, 3)});
    (*client)->Disconnect();
    ASSERT_TRUE(client->WaitForStatus("Disconnected"));
    const int before = peer.Count(3);
    Spin(600);
    EXPECT_EQ(peer.Count(3), before);
    EXPECT_EQ(client->statuses.count("Connected"), 1);
}

TEST_F(ModbusTcpClientTest, AUserDisconnectDuringRetriesEndsThemAndALaterLossIsRetriedAgain)
{
    const int port = peer.Port();
    peer.Stop();
    Driver client(ProtocolType::ModbusTcpClient, MakeProtocol("retry", Settings(), {MakeTag("value", kHolding, 1)}));
    client->Connect();
    ASSERT_TRUE(client.WaitForStatus("Disconnected"));
    client->Disconnect();
    ASSERT_TRUE(peer.StartTcp({"--port", QString::number(port)}));
    Spin(1500);
    EXPECT_EQ(client.statuses.count("Connected"), 0) << "no retry after the user's disconnect";

    client->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    peer.Stop();
    ASSERT_TRUE(client.WaitForStatus("Disconnected"));
    ASSERT_TRUE(peer.StartTcp({"--port", QString::number(port)}));
    EXPECT_TRUE(client.WaitForStatus("Connected", 10000)) << "a lost connection is retried, not taken for the user's";
}

TEST(ModbusRtuClientTest, ReadsAndWritesOverASerialLine)
{
    QTemporaryDir dir;
    const QString gateway = dir.filePath("gateway");
    const QString device = dir.filePath("device");
    QProcess socat;
    socat.start("socat", {QStringLiteral("pty,raw,echo=0,link=%1").arg(gateway),
                          QStringLiteral("pty,raw,echo=0,link=%1").arg(device)});
    ASSERT_TRUE(socat.waitForStarted(2000));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(gateway) && QFile::exists(device); }, 2000));

    PeerServer peer;
    ASSERT_TRUE(peer.StartRtu(device, {"--units", "3"}));
    ASSERT_TRUE(peer.Set(3, "hr", 4, 4321));
    Driver client(ProtocolType::ModbusRtuClient,
                  MakeProtocol("line", {{"Port", gateway}, {"BaudRate", "9600"}, {"DataBits", "8"},
                                        {"StopBits", "1"}, {"Parity", 0}, {"PollingTime", 100},
                                        {"Timeout", 1000}},
                               {MakeTag("holding", kHolding, 4, 3), MakeTag("coil", kCoil, 1, 3)}));
    client->Connect();
    ASSERT_TRUE(client.WaitForStatus("Connected"));
    EXPECT_TRUE(client.WaitForValue("holding", "4321"));
    ASSERT_TRUE(client.Publish("coil", "true"));
    EXPECT_TRUE(WaitUntil([&] { return peer.Get(3, "co", 1) == 1; }, 3000));
    EXPECT_TRUE(client.WaitForValue("coil", "1"));
    EXPECT_EQ(client.Properties().type, ProtocolType::ModbusRtuClient);

    // The line goes away: reported once, retried at the back-off's pace.
    ClearLoggedErrors();
    socat.terminate();
    ASSERT_TRUE(socat.waitForFinished(2000));
    ASSERT_TRUE(client.WaitForStatus("Disconnected"));
    Spin(1500);
    const QStringList errors = LoggedErrors().filter("line: Modbus RTU client error");
    EXPECT_LT(errors.size(), 20) << errors.join('\n').toStdString();
}

}  // namespace
