#include "setting_parsers.h"

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

namespace {

using namespace Protocols;

TEST(SettingParsers, ParseIpv4AcceptsOnlyDottedQuads)
{
    EXPECT_EQ(ParseIpv4(" 10.0.0.1 "), std::optional<std::uint32_t>(0x0A000001u));
    EXPECT_EQ(ParseIpv4("255.255.255.255"), std::optional<std::uint32_t>(0xFFFFFFFFu));
    for (const char* text : {"10.0.1", "10.0.0.1.5", "plc.local", "::ffff:10.0.0.1", "10.0.0.256", "", "a.b.c.d"})
        EXPECT_EQ(ParseIpv4(text), std::nullopt) << text;
}

TEST(SettingParsers, ReadIntSettingNeedsAValueInRange)
{
    const QMap<QString, QVariant> settings{{"Rack", 0}, {"Slot", "31"}, {"Port", 70000}, {"Name", "x"}};
    struct Case {
        const char* key;
        bool ok;
        int value;
    } cases[] = {{"Rack", true, 0}, {"Slot", true, 31}, {"Port", false, 0}, {"Name", false, 0}, {"Missing", false, 0}};
    for (const Case& c : cases) {
        int out = -99;
        QString error = "untouched";
        EXPECT_EQ(ReadIntSetting(settings, c.key, 0, 31, &out, &error), c.ok) << c.key;
        EXPECT_EQ(out, c.ok ? c.value : -99);
        EXPECT_EQ(error, c.ok ? QString("untouched") : QString("%1 must be between 0 and 31").arg(c.key));
    }
    EXPECT_FALSE(ReadIntSetting(settings, "Missing", 0, 31, nullptr, nullptr));
}

TEST(SettingParsers, ParseBoolIgnoresCaseAndBlanks)
{
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {{"On", true, true},   {" TRUE ", true, true}, {"1", true, true},  {"0", true, false},
                 {"off", true, false}, {"False", true, false}, {"yes", false, false}, {"", false, false}};
    for (const Case& c : cases) {
        bool out = !c.value;
        QString error;
        EXPECT_EQ(ParseBool(c.text, &out, &error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(out, c.value) << c.text;
        else
            EXPECT_EQ(error, QString("'%1' is not a BOOL value").arg(c.text));
    }
}

template <typename T>
void ExpectInteger(const QString& text, std::optional<T> expected, int bits)
{
    constexpr bool signedFamily = std::is_signed_v<T>;
    T out = 42;
    QString error;
    bool ok = false;
    if constexpr (signedFamily)
        ok = ParseSigned<T>(text, &out, &error);
    else
        ok = ParseUnsigned<T>(text, &out, &error);
    EXPECT_EQ(ok, expected.has_value()) << text.toStdString();
    EXPECT_EQ(out, expected.value_or(42)) << text.toStdString();
    if (!ok)
        EXPECT_EQ(error, QString("Value '%1' is outside the %2-bit %3 range")
                             .arg(text, QString::number(bits), signedFamily ? "signed" : "unsigned"));
}

TEST(SettingParsers, IntegerFamiliesKeepToTheirWidth)
{
    ExpectInteger<signed char>("-128", -128, 8);
    ExpectInteger<signed char>("127", 127, 8);
    ExpectInteger<signed char>("128", std::nullopt, 8);
    ExpectInteger<signed char>("abc", std::nullopt, 8);
    ExpectInteger<short>("-32769", std::nullopt, 16);
    ExpectInteger<short>("32767", 32767, 16);
    ExpectInteger<int>("-2147483648", std::numeric_limits<int>::min(), 32);
    ExpectInteger<int>("2147483648", std::nullopt, 32);
    ExpectInteger<int>("%2", std::nullopt, 32);
    ExpectInteger<unsigned char>("255", 255, 8);
    ExpectInteger<unsigned char>("256", std::nullopt, 8);
    ExpectInteger<unsigned short>("65535", 65535, 16);
    ExpectInteger<unsigned short>("65536", std::nullopt, 16);
    ExpectInteger<unsigned short>("-1", std::nullopt, 16);
    ExpectInteger<unsigned int>("4294967295", 4294967295u, 32);
    ExpectInteger<unsigned int>("4294967296", std::nullopt, 32);
    ExpectInteger<unsigned int>("0x10", std::nullopt, 32);
}

TEST(SettingParsers, ParseRealNeedsAFiniteFloat)
{
    struct Case {
        const char* text;
        bool ok;
        float value;
    } cases[] = {{"1e39", false, 0},        {"inf", false, 0},     {"nan", false, 0},      {"-1e39", false, 0},
                 {"3.4028234e38", true, 3.4028234e38f}, {"1e-50", true, 0.0f}, {" 2.5 ", true, 2.5f},
                 {"two", false, 0}};
    for (const Case& c : cases) {
        float out = 7.0f;
        QString error = "untouched";
        EXPECT_EQ(ParseReal(c.text, &out, &error), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 7.0f) << c.text;
        EXPECT_EQ(error, c.ok ? QString("untouched") : QString("'%1' is not a finite REAL value").arg(c.text));
    }
}

} // namespace
