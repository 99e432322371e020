#include "service_arguments.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using service::Arguments;
using service::ParseArguments;

struct Case {
    const char* label;
    QStringList arguments;
    QString error;
    bool help = false;
    QString stateRoot;
    QString ipcGroup;
};

class ServiceArgumentsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ServiceArgumentsTest, Parses) {
    const Case& c = GetParam();
    const Arguments parsed = ParseArguments(c.arguments);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.stateRoot, c.stateRoot);
    EXPECT_EQ(parsed.ipcGroup, c.ipcGroup);
}

const QString kUnknown = QStringLiteral("unknown or incomplete option '%1'");

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceArgumentsTest,
    ::testing::Values(
        Case{"none", {}, {}},
        Case{"value_last_is_incomplete", {"--state-root"}, kUnknown.arg("--state-root")},
        Case{"value_takes_next_option", {"--ipc-group", "--console"}, {}, false, {}, "--console"},
        Case{"later_value_wins", {"--state-root", "/a", "--state-root", "/b"}, {}, false, "/b"},
        Case{"help_then_unknown", {"-h", "--bogus"}, kUnknown.arg("--bogus"), true},
        Case{"unknown_stops_before_help", {"--bogus", "-h"}, kUnknown.arg("--bogus")},
        Case{"attached_value_is_unknown", {"--state-root=/x"}, kUnknown.arg("--state-root=/x")},
        Case{"case_sensitive", {"--Console"}, kUnknown.arg("--Console")},
        Case{"plain_word", {"run"}, kUnknown.arg("run")},
        Case{"old_macos_flag", {"--launchd"}, kUnknown.arg("--launchd")},
        Case{"long_help", {"--help", "--help"}, {}, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

TEST(ServiceArgumentsFlags, EveryOptionLandsInItsField) {
    const Arguments parsed = ParseArguments({"--console", "--wake", "--sign-out", "--sign-out-settings", "s.ini",
                                             "--state-root", "/r", "--form-configs", "/f", "--ipc-group", "g",
                                             "--ipc-endpoint", "/e.sock"});
    EXPECT_TRUE(parsed.error.isEmpty());
    EXPECT_TRUE(parsed.console);
    EXPECT_TRUE(parsed.wake);
    EXPECT_TRUE(parsed.signOut);
    EXPECT_EQ(parsed.signOutSettings, QDir::currentPath() + "/s.ini");
    EXPECT_EQ(parsed.stateRoot, "/r");
    EXPECT_EQ(parsed.formConfigs, "/f");
    EXPECT_EQ(parsed.ipcGroup, "g");
    EXPECT_EQ(parsed.ipcEndpoint, "/e.sock");
}

TEST(ServiceArgumentsPaths, PathsHoldAgainstTheWorkingDirectoryAndOtherValuesStayAsTyped) {
    const QString here = QDir::currentPath();
    const Arguments parsed = ParseArguments({"--state-root", "run", "--form-configs", "../schemas", "--ipc-endpoint",
                                             "./s.sock", "--ipc-group", "staff", "--sign-out-settings", ""});
    EXPECT_EQ(parsed.stateRoot, here + "/run");
    EXPECT_EQ(parsed.formConfigs, QFileInfo(here + "/../schemas").absoluteFilePath());
    EXPECT_EQ(parsed.ipcEndpoint, here + "/s.sock");
    EXPECT_EQ(parsed.ipcGroup, "staff");
    // An empty value still means the option's default.
    EXPECT_TRUE(parsed.signOutSettings.isEmpty());
}

}  // namespace
