// A protocol leaves its worker thread (stop, removal, replacement) while a
// script of its own runs: the script ends with it, and nothing of the run
// is touched from two threads.
#include "manager_fixture.h"
#include "test_script_root.h"

#include <gtest/gtest.h>

namespace {

enum class Leave { Stop, Removal, Replacement };

struct LeaveCase {
    const char* name;
    Leave how;
};

class ScriptAtLeaveTest : public ManagerFixture, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(ScriptAtLeaveTest, RunningScriptEndsWithItsProtocol)
{
    TestScriptRoot root;
    ASSERT_TRUE(root.valid);
    const QVariantMap script = {{"ScriptName", "P::x"}, {"ScriptCommand", "python3"},
                                {"ScriptPath", root.tool},  {"ScriptArgs", QStringList{"sleep", "30"}},
                                {"ScriptReturnType", 1},    {"ScriptEnabled", true},
                                {"ScriptTimeout", 30000}};
    ProtocolData data = FakeData("P");
    data.tags["x"].customData.insert("ScriptConfig", script);
    // Two protocols share the worker, which goes on running after P leaves.
    CreateConnected(FakeData("Q"));
    CreateConnected(data);
    ASSERT_TRUE(FakeProtocol::Report("P", "x", "1"));
    ASSERT_TRUE(TestSupport::WaitUntil([] { return ProcessPolicy::TrackedCount() == 1; }, 10000));

    switch (GetParam().how) {
    case Leave::Stop:
        manager.reset();
        break;
    case Leave::Removal:
        manager->RemoveProtocolInstance("P");
        break;
    case Leave::Replacement:
        CreateConnected(FakeData("P"));
        break;
    }
    EXPECT_TRUE(TestSupport::WaitUntil([] { return ProcessPolicy::TrackedCount() == 0; }, 5000));
    TestSupport::Spin(300);  // the worker's notifications of the old run, if any
}

INSTANTIATE_TEST_SUITE_P(Ways, ScriptAtLeaveTest,
                         ::testing::Values(LeaveCase{"Stop", Leave::Stop}, LeaveCase{"Removal", Leave::Removal},
                                           LeaveCase{"Replacement", Leave::Replacement}),
                         [](const ::testing::TestParamInfo<LeaveCase>& info) { return info.param.name; });

}  // namespace
