// Configuration checks in their documented order, and the JSON forms.
#include "discovery_types.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

struct ValidationCase {
    const char* subnet;
    int timeoutMs;
    int concurrency;
    const char* error;  // empty: valid
};

class ConfigValidation : public ::testing::TestWithParam<ValidationCase> {};

const char* const kCidr = "subnetRange must be IPv4 CIDR, for example 192.168.1.0/24";
const char* const kPrefix = "subnetRange CIDR prefix must be within [1, 30]";
const char* const kTooLarge = "subnetRange must not hold more than 65534 hosts (prefix /16 or longer)";
const char* const kTimeout = "timeoutMs must be within [100, 10000]";
const char* const kConcurrency = "maxConcurrentRequests must be within [1, 256]";

TEST_P(ConfigValidation, ReportsTheFirstFault)
{
    const ValidationCase& c = GetParam();
    DiscoveryConfig config;
    config.subnetRange = QString::fromLatin1(c.subnet);
    config.timeoutMs = c.timeoutMs;
    config.maxConcurrentRequests = c.concurrency;
    QString error = QStringLiteral("untouched");
    const bool valid = config.isValid(&error);
    if (*c.error == '\0') {
        EXPECT_TRUE(valid) << error.toStdString();
        EXPECT_EQ(error, QStringLiteral("untouched"));
    } else {
        EXPECT_FALSE(valid);
        EXPECT_EQ(error.toStdString(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigValidation,
    ::testing::Values(ValidationCase{"192.168.1.0/24", 450, 12, ""}, ValidationCase{"  192.168.1.0/24 \t", 450, 12, ""},
                      ValidationCase{"", 450, 12, "subnetRange must not be empty"},
                      ValidationCase{"   ", 0, 0, "subnetRange must not be empty"},
                      ValidationCase{"192.168.1.0", 450, 12, kCidr}, ValidationCase{"192.168.1.0/24/1", 450, 12, kCidr},
                      ValidationCase{"192.168.01.0/24", 450, 12, kCidr}, ValidationCase{"192.168.1.256/24", 450, 12, kCidr},
                      ValidationCase{"host.example/24", 450, 12, kCidr}, ValidationCase{"192.168.1.0/0", 450, 12, kPrefix},
                      ValidationCase{"192.168.1.0/31", 450, 12, kPrefix}, ValidationCase{"192.168.1.0/x", 450, 12, kPrefix},
                      ValidationCase{"192.168.1.0/", 450, 12, kPrefix}, ValidationCase{"10.0.0.0/8", 450, 12, kTooLarge},
                      ValidationCase{"10.0.0.0/1", 450, 12, kTooLarge}, ValidationCase{"10.0.0.0/15", 450, 12, kTooLarge},
                      ValidationCase{"10.0.0.0/16", 450, 12, ""}, ValidationCase{"10.0.0.0/30", 450, 12, ""},
                      ValidationCase{"10.0.0.0/24", 99, 12, kTimeout}, ValidationCase{"10.0.0.0/24", 10001, 12, kTimeout},
                      ValidationCase{"10.0.0.0/24", 100, 1, ""}, ValidationCase{"10.0.0.0/24", 10000, 256, ""},
                      ValidationCase{"10.0.0.0/24", 450, 0, kConcurrency},
                      ValidationCase{"10.0.0.0/24", 450, 257, kConcurrency},
                      // Several faults: only the first in order is reported.
                      ValidationCase{"10.0.0.0/8", 5, 0, kTooLarge}, ValidationCase{"10.0.0.0/24", 5, 0, kTimeout}));

TEST(ConfigValidation, AcceptsANullErrorPointer)
{
    DiscoveryConfig config;
    EXPECT_FALSE(config.isValid(nullptr));
    config.subnetRange = QStringLiteral("192.168.1.0/24");
    EXPECT_TRUE(config.isValid(nullptr));
}

TEST(DiscoveryJson, ServiceAndDeviceForms)
{
    DiscoveredService service;
    service.port = 47808;
    service.transport = static_cast<DiscoveredService::Transport>(1);
    service.protocolName = QStringLiteral("bacnet_ip");
    service.confidence = 0.75;
    service.details = QStringLiteral("Matched known default port");
    const QJsonObject serviceJson = service.toJsonObject();
    EXPECT_EQ(serviceJson.value("port").toInt(), 47808);
    EXPECT_EQ(serviceJson.value("transport").toString(), "udp");
    EXPECT_EQ(serviceJson.value("detectionMethod").toString(), "port_inference");
    EXPECT_DOUBLE_EQ(serviceJson.value("confidence").toDouble(), 0.75);
    EXPECT_EQ(serviceJson.size(), 6);

    EXPECT_EQ(DiscoveredService::transportToString(static_cast<DiscoveredService::Transport>(9)), "udp");
    const QStringList methods = {"port_inference", "banner", "active_probe", "passive_observation", "unknown"};
    for (int value = 0; value < 5; ++value)
        EXPECT_EQ(DiscoveredService::detectionMethodToString(static_cast<DiscoveredService::DetectionMethod>(value)),
                  methods.at(value));
    EXPECT_EQ(DiscoveredService::detectionMethodToString(static_cast<DiscoveredService::DetectionMethod>(7)),
              "unknown");

    DiscoveredDevice device;
    device.ipAddress = QStringLiteral("198.18.42.7");
    const QJsonObject bare = device.toJsonObject();
    EXPECT_EQ(bare.keys(), QStringList({"hostname", "ipAddress", "macAddress", "services", "vendor"}));
    EXPECT_TRUE(bare.value("hostname").isString());
    EXPECT_TRUE(bare.value("vendor").toString().isEmpty());
    EXPECT_TRUE(bare.value("services").isArray());
    EXPECT_TRUE(bare.value("services").toArray().isEmpty());

    device.services = {service, service};
    device.services[1].port = 502;
    const QJsonArray services = device.toJsonObject().value("services").toArray();
    ASSERT_EQ(services.size(), 2);
    EXPECT_EQ(services.at(0).toObject().value("port").toInt(), 47808);
    EXPECT_EQ(services.at(1).toObject().value("port").toInt(), 502);
}

} // namespace
