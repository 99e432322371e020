// What both drivers share: preparing a connection, the short-assembly report
// once per distinct length, the direction rule of publishing and the checks
// of a tag write.
#include "ethernet_ip_protocol_base.h"
#include "ethernet_ip_test_support.h"

#include <gtest/gtest.h>

using namespace EthernetIpTest;

namespace {

// The shared base with no stack beneath: connecting only prepares.
class BaseProbe : public EthernetIpProtocolBase {
public:
    explicit BaseProbe(const ProtocolData& data) : EthernetIpProtocolBase(data, nullptr)
    {
        connect(this, &ProtocolIf::ValueChanged, this,
                [this](const QString&, const QString& tag, const QString& value) { values.append({tag, value}); });
        connect(this, &ProtocolIf::ProtocolStatusChanged, this,
                [this](const QString&, const QString& status) { statuses.append(status); });
    }
    ~BaseProbe() override { Cleanup(); }

    void Poll() override {}
    void WriteToTag(QString, QString) override {}
    void HandleConnectEvent() override
    {
        if (PrepareConnection())
            MarkConnected(60000);
    }
    void ReleaseStack() override { ++releases; }

    void Start() { HandleConnectEvent(); }
    void Receive(const QString& name, const QByteArray& bytes)
    {
        ProcessAssembly(name, name == "Input" ? &inputImage : &outputImage,
                        reinterpret_cast<const quint8*>(bytes.constData()), static_cast<quint16>(bytes.size()));
    }
    bool Encode(const QString& tag, const QString& value) { return EncodeTag(tag, value, &inputImage); }
    bool Accepts(const ProtocolTag& tag) const { return CanPublishToTag(tag); }
    QStringList ResolvedNames() const
    {
        QStringList names;
        for (const ResolvedTag& tag : resolvedTags)
            names << tag.name;
        return names;
    }
    QByteArray Input() const { return inputImage; }

    QList<ValueEvent> values;
    QStringList statuses;
    int releases = 0;
};

ProtocolData Probe(ProtocolType type, const QMap<QString, QVariant>& settings, const QList<ProtocolTag>& tags)
{
    ProtocolData data = MakeProtocol("probe", settings, tags);
    data.type = type;
    return data;
}

const QString kShort = "EtherNet/IP assembly shorter than configured; tags beyond it were not updated";

class EthernetIpProtocolBaseTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Clear(); }
};

TEST_F(EthernetIpProtocolBaseTest, AShortAssemblyIsReportedOncePerDistinctLength)
{
    BaseProbe probe(Probe(ProtocolType::EthernetIpScanner, {{"Ip", "127.0.0.1"}, {"InputSize", 32}},
                          {AssemblyTag("head", "Input", 0, "USINT"), AssemblyTag("middle", "Input", 16, "UINT"),
                           AssemblyTag("tail", "Input", 28, "DINT"), AssemblyTag("out", "Output", 0, "USINT")}));
    probe.Start();
    ASSERT_EQ(probe.statuses, QStringList{"Connected"});

    QByteArray bytes(32, '\0');
    bytes[0] = 7;
    bytes[16] = 9;
    bytes[28] = 5;
    probe.Receive("Input", bytes.left(20));
    EXPECT_EQ(probe.values.size(), 2);
    EXPECT_EQ(CountLoggedErrors(kShort + " (Input assembly: received 20 of 32 bytes)"), 1);
    probe.Receive("Input", bytes.left(20));
    EXPECT_EQ(CountLoggedErrors(kShort), 1) << "the same short length is reported once";
    EXPECT_EQ(probe.values.size(), 2) << "unchanged values make no events";
    probe.Receive("Input", bytes);
    EXPECT_EQ(probe.values.size(), 3);
    EXPECT_EQ(probe.values.last().tag, "tail");
    probe.Receive("Input", bytes.left(24));
    EXPECT_EQ(CountLoggedErrors(kShort + " (Input assembly: received 24 of 32 bytes)"), 1)
        << "a whole assembly in between makes the next short one count again";

    // A longer assembly fills the image from its front and is not short.
    QByteArray longer(40, '\x01');
    probe.Receive("Input", longer);
    EXPECT_EQ(probe.Input(), QByteArray(32, '\x01'));
    EXPECT_EQ(CountLoggedErrors(kShort), 2);
}

TEST_F(EthernetIpProtocolBaseTest, TagsAreResolvedAgainstTheirOwnAssembly)
{
    BaseProbe probe(Probe(ProtocolType::EthernetIpScanner,
                          {{"Ip", "127.0.0.1"}, {"InputSize", 64}, {"OutputSize", 32}},
                          {AssemblyTag("far", "Output", 40, "USINT"), AssemblyTag("near", "Input", 40, "USINT"),
                           AssemblyTag("lower", "output", 0, "USINT")}));
    probe.Start();
    EXPECT_EQ(probe.ResolvedNames(), QStringList{"near"});
    EXPECT_EQ(CountLoggedErrors("EtherNet/IP tag ignored (Tag 'far' does not fit in the configured assembly)"), 1);
    EXPECT_EQ(CountLoggedErrors("EtherNet/IP tag ignored (Assembly must be Input or Output)"), 1);
}

TEST_F(EthernetIpProtocolBaseTest, InvalidSettingsAreLoggedWithoutDisconnectOrReconnect)
{
    BaseProbe probe(Probe(ProtocolType::EthernetIpAdapter, {{"Ip", "10.0.0"}}, {}));
    probe.Start();
    EXPECT_EQ(CountLoggedErrors("Invalid EtherNet/IP configuration (Ip must be an IPv4 address)"), 1);
    EXPECT_TRUE(LogFiles::WaitForLine({"Invalid EtherNet/IP configuration", "code=-1"}));
    EXPECT_TRUE(probe.statuses.isEmpty());
}

TEST_F(EthernetIpProtocolBaseTest, EachDriverAcceptsWritesOnlyToTheDataItProduces)
{
    const struct {
        ProtocolType type;
        const char* assembly;
        bool accepted;
    } cases[] = {
        {ProtocolType::EthernetIpScanner, "Output", true}, {ProtocolType::EthernetIpScanner, "Input", false},
        {ProtocolType::EthernetIpScanner, "output", false}, {ProtocolType::EthernetIpAdapter, "Input", true},
        {ProtocolType::EthernetIpAdapter, "Output", false}, {ProtocolType::EthernetIpAdapter, "", false},
    };
    for (const auto& entry : cases) {
        BaseProbe probe(Probe(entry.type, {}, {}));
        EXPECT_EQ(probe.Accepts(AssemblyTag("t", entry.assembly, 0, "INT")), entry.accepted)
            << int(entry.type) << " " << entry.assembly;
    }
}

TEST_F(EthernetIpProtocolBaseTest, TagWritesAreCheckedBeforeAnyByteChanges)
{
    BaseProbe probe(Probe(ProtocolType::EthernetIpAdapter, {{"Ip", "127.0.0.1"}, {"InputSize", 4}},
                          {AssemblyTag("flag", "Input", 1, "BOOL", 2), AssemblyTag("cmd", "Output", 0, "INT")}));
    EXPECT_FALSE(probe.Encode("flag", "1")) << "nothing is written while disconnected";
    probe.Start();
    EXPECT_FALSE(probe.Encode("missing", "1"));
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();

    EXPECT_FALSE(probe.Encode("cmd", "1"));
    EXPECT_EQ(CountLoggedErrors("EtherNet/IP tag is not writable in this direction (cmd)"), 1);
    EXPECT_FALSE(probe.Encode("flag", "maybe"));
    EXPECT_EQ(CountLoggedErrors("Failed to encode EtherNet/IP tag ('maybe' is not a BOOL value)"), 1);
    EXPECT_EQ(probe.Input(), QByteArray(4, '\0'));
    EXPECT_TRUE(probe.Encode("flag", "1"));
    EXPECT_EQ(probe.Input().toHex(), "00040000");
}

TEST_F(EthernetIpProtocolBaseTest, AddressesReachTheStackInNetworkOrder)
{
    const vorn_ipv4 address = EthernetIpProtocolBase::ToVornAddress(*EthernetIpConfig::ParseIpv4("192.168.1.10"));
    const auto* bytes = reinterpret_cast<const quint8*>(&address);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), 4).toHex(), "c0a8010a");
}

}  // namespace
