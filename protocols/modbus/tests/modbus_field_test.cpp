#include "modbus_field.h"
#include "modbus_tcp_client.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct FieldCase {
    QModbusDataUnit::RegisterType table;
    const char* text;
    std::optional<quint16> expected;
};

class ParseFieldValueTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ParseFieldValueTest, TextBecomesFieldValueOrIsRefused)
{
    const FieldCase& c = GetParam();
    QString error;
    const std::optional<quint16> value = Modbus::ParseFieldValue(c.table, QString::fromUtf8(c.text), &error);
    EXPECT_EQ(value, c.expected) << c.text;
    EXPECT_EQ(error.isEmpty(), c.expected.has_value()) << error.toStdString();
}

// "Coils_true", "Registers_minus1", "Registers_12_5", "Registers_empty", ...
std::string CaseName(const ::testing::TestParamInfo<FieldCase>& info)
{
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.text; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : (*c == '-' ? 'm' : '_');
    return name;
}

constexpr auto kCoils = QModbusDataUnit::Coils;
constexpr auto kHoldings = QModbusDataUnit::HoldingRegisters;

INSTANTIATE_TEST_SUITE_P(
    Coils, ParseFieldValueTest,
    ::testing::Values(FieldCase{kCoils, "true", 1}, FieldCase{kCoils, "TRUE", 1}, FieldCase{kCoils, "on", 1},
                      FieldCase{kCoils, "1", 1}, FieldCase{kCoils, "7", 1}, FieldCase{kCoils, "65535", 1},
                      FieldCase{kCoils, "false", 0}, FieldCase{kCoils, "off", 0}, FieldCase{kCoils, "0", 0},
                      FieldCase{kCoils, "-1", 0}, FieldCase{kCoils, "12.5", std::nullopt},
                      FieldCase{kCoils, "abc", std::nullopt}, FieldCase{kCoils, "", std::nullopt}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Registers, ParseFieldValueTest,
    ::testing::Values(FieldCase{kHoldings, "0", 0}, FieldCase{kHoldings, "1234", 1234},
                      FieldCase{kHoldings, " 42 ", 42}, FieldCase{kHoldings, "65535", 65535},
                      FieldCase{kHoldings, "-1", 65535}, FieldCase{kHoldings, "-32768", 32768},
                      FieldCase{kHoldings, "65536", std::nullopt}, FieldCase{kHoldings, "70000", std::nullopt},
                      FieldCase{kHoldings, "-32769", std::nullopt}, FieldCase{kHoldings, "12.5", std::nullopt},
                      FieldCase{kHoldings, "true", std::nullopt}, FieldCase{kHoldings, "", std::nullopt},
                      FieldCase{QModbusDataUnit::Invalid, "5", 5}),
    CaseName);

TEST(ModbusTagField, ReadsTableAddressAndUnitAndWhetherLinksMayWrite)
{
    ProtocolTag tag;
    tag.customData = {{"RegisterType", "4"}, {"Address", 17}, {"Id", "3"}};
    const Modbus::TagField field = Modbus::ReadTagField(tag);
    EXPECT_EQ(field.table, QModbusDataUnit::HoldingRegisters);
    EXPECT_EQ(field.address, 17);
    EXPECT_EQ(field.unitId, 3);

    for (const auto& [type, writable] : {std::pair{1, false}, {2, true}, {3, false}, {4, true}}) {
        tag.customData["RegisterType"] = type;
        EXPECT_EQ(Modbus::CanLinksWrite(tag), writable) << type;
    }
    tag.customData.remove("RegisterType");
    EXPECT_TRUE(Modbus::CanLinksWrite(tag));
}

TEST(ModbusFieldValueText, BitTablesReadZeroOrOne)
{
    EXPECT_EQ(Modbus::FieldValueText(QModbusDataUnit::Coils, 0xFF00), "1");
    EXPECT_EQ(Modbus::FieldValueText(QModbusDataUnit::DiscreteInputs, 0), "0");
    EXPECT_EQ(Modbus::FieldValueText(QModbusDataUnit::HoldingRegisters, 0xFF00), "65280");
}

TEST(ModbusTcpClientAddress, ReadsHostAndPortAsTypedByAUser)
{
    const auto address = ModbusTcpClient::ParseServerAddress("127.0.0.1", "1502");
    EXPECT_EQ(address.host, "127.0.0.1");
    EXPECT_EQ(address.port, 1502);
    EXPECT_EQ(ModbusTcpClient::ParseServerAddress("127.0.0.1", "plc").port, -1);
    EXPECT_EQ(ModbusTcpClient::ParseServerAddress("127.0.0.1", "").port, -1);
}

}  // namespace
