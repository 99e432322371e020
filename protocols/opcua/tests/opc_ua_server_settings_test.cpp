// The server's settings as its start-up reads them: clamped numbers, the bind address and the URL the
// server announces, the namespace and the application name.
#include <gtest/gtest.h>

#include "opc_ua_server_settings.h"

namespace {

using OpcUaServerSettings::Read;

TEST(OpcUaServerSettings, NumbersAreClampedIntoTheirRanges)
{
    struct Case {
        QVariant port;
        QVariant interval;
        quint16 wantPort;
        int wantInterval;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), 4840, 25},
        {0, 0, 1, 1},
        {70000, 5000, 65535, 1000},
        {-5, -5, 1, 1},
        {"4841", "40", 4841, 40},
        {65535, 1000, 65535, 1000},
    };
    for (const Case& c : cases) {
        QMap<QString, QVariant> custom;
        if (c.port.isValid())
            custom.insert("Port", c.port);
        if (c.interval.isValid())
            custom.insert("ServerIterateIntervalMs", c.interval);
        const OpcUaServerSettings::Settings settings = Read(custom);
        EXPECT_EQ(settings.port, c.wantPort) << c.port.toString().toStdString();
        EXPECT_EQ(settings.iterateIntervalMs, c.wantInterval) << c.interval.toString().toStdString();
    }
}

TEST(OpcUaServerSettings, AddressGivesBindHostAndAnnouncedUrl)
{
    struct Case {
        QVariant ip;
        QString wantBind;
        QString wantUrl;
    };
    const Case cases[] = {
        {QVariant(), "", "opc.tcp://:4840"},
        {"0.0.0.0", "", "opc.tcp://:4840"},
        {"::", "", "opc.tcp://:4840"},
        {" * ", "", "opc.tcp://:4840"},
        {" 10.0.0.5 ", "10.0.0.5", "opc.tcp://10.0.0.5:4840"},
        {"fe80::1", "fe80::1", "opc.tcp://[fe80::1]:4840"},
        {"[fe80::1]", "fe80::1", "opc.tcp://[fe80::1]:4840"},
        {"plc.local", "plc.local", "opc.tcp://plc.local:4840"},
    };
    for (const Case& c : cases) {
        QMap<QString, QVariant> custom;
        if (c.ip.isValid())
            custom.insert("Ip", c.ip);
        const OpcUaServerSettings::Settings settings = Read(custom);
        EXPECT_EQ(settings.bindHost, c.wantBind) << c.ip.toString().toStdString();
        EXPECT_EQ(settings.serverUrl, c.wantUrl) << c.ip.toString().toStdString();
    }
}

TEST(OpcUaServerSettings, BlankNamespaceAndNameFallBackToDefaults)
{
    EXPECT_EQ(Read({}).namespaceUri, "urn:korvane:opcua:server");
    EXPECT_EQ(Read({{"NamespaceUri", "   "}}).namespaceUri, "urn:korvane:opcua:server");
    EXPECT_EQ(Read({{"NamespaceUri", " urn:plant "}}).namespaceUri, "urn:plant");
    EXPECT_EQ(OpcUaServerSettings::ApplicationName(""), "Korvane OPC UA Server");
    EXPECT_EQ(OpcUaServerSettings::ApplicationName("  "), "Korvane OPC UA Server");
    EXPECT_EQ(OpcUaServerSettings::ApplicationName(" Plant "), "Plant");
    // What a new protocol gets for every missing key.
    const QMap<QString, QVariant> defaults = OpcUaServerSettings::Defaults();
    EXPECT_EQ(defaults.value("Ip"), "0.0.0.0");
    EXPECT_EQ(defaults.value("Port"), 4840);
    EXPECT_EQ(defaults.value("NamespaceUri"), "urn:korvane:opcua:server");
    EXPECT_EQ(defaults.value("ServerIterateIntervalMs"), 25);
}

}  // namespace
