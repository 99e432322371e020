#include "fake_protocol.h"
#include "log_capture.h"
#include "test_script_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>

using TestSupport::MakeTag;
using TestSupport::WaitUntil;

namespace {

// A device that does not read written values back, so each write shows once.
const QMap<QString, QVariant> kNoEcho{{"FakeEcho", false}};

struct ValueEvent {
    QString holder;
    QString value;
    std::optional<QString> ignoreLink;
};

// A fake device "P" on the test's thread whose tags carry real scripts from a
// trusted script root.
class ScriptsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.valid);
        LogCapture::Clear();
        FakeProtocol::ClearJournal();
    }

    QVariantMap Script(const QString& name, const QStringList& args, int returnType = ScriptRequest::String) const
    {
        return {{"ScriptName", name},     {"ScriptCommand", "python3"},      {"ScriptPath", root.tool},
                {"ScriptArgs", args},     {"ScriptReturnType", returnType}, {"ScriptEnabled", true},
                {"ScriptTimeout", 10000}};
    }

    void Make(const QMap<QString, QVariantMap>& tagScripts, const QMap<QString, QVariant>& settings = {})
    {
        ProtocolData data;
        data.name = "P";
        data.customData = settings;
        for (const QString& tag : {"T", "U"}) {
            QMap<QString, QVariant> tagSettings;
            if (tagScripts.contains(tag))
                tagSettings.insert("ScriptConfig", tagScripts.value(tag));
            data.AddNewTag(MakeTag(tag, tagSettings));
        }
        protocol = std::make_unique<FakeProtocol>(data, nullptr);
        QObject::connect(protocol.get(), &ProtocolIf::ValueChanged,
                         [this](const QString&, const QString& holder, const QString& value,
                                const std::optional<QString>& ignore) { values.push_back({holder, value, ignore}); });
        protocol->Connect();
    }

    ProtocolTag Tag(const QString& name)
    {
        auto future = protocol->GetProperties();
        EXPECT_TRUE(future.isFinished());
        return future.result().tags.value(name);
    }

    static QStringList Writes()
    {
        QStringList writes;
        for (const auto& event : FakeProtocol::Journal())
            if (event.kind == "write")
                writes << event.tag + "=" + event.value;
        return writes;
    }

    static bool WaitForWrites(int count) { return WaitUntil([count] { return Writes().size() >= count; }, 10000); }

    static bool Publish(QFuture<bool> future)
    {
        EXPECT_TRUE(future.isFinished());
        return future.result();
    }

    TestScriptRoot root;
    std::unique_ptr<FakeProtocol> protocol;
    std::vector<ValueEvent> values;
};

TEST_F(ScriptsFixture, ConfigurationsWithoutNameOrCommandOrWithATakenNameAreNotRegistered)
{
    QVariantMap noCommand = Script("s", {});
    noCommand.remove("ScriptCommand");
    QVariantMap noName = Script("", {});
    Make({{"T", noCommand}, {"U", noName}});
    EXPECT_FALSE(Tag("T").hasScript);
    EXPECT_FALSE(Tag("U").hasScript);
    EXPECT_EQ(LogCapture::CountWarningsContaining(
                  "Script config ignored because ScriptCommand is empty: protocol: \"P\" script_name: \"s\""),
              1);
    EXPECT_EQ(LogCapture::CountWarningsContaining("Script config ignored because ScriptName is empty: protocol: \"P\" "
                                                  "keys: QList(\"ScriptArgs\""),
              1);

    // The same name on two tags: the first in name order wins.
    Make({{"T", Script("same", {})}, {"U", Script("same", {})}});
    EXPECT_TRUE(Tag("T").hasScript);
    EXPECT_FALSE(Tag("U").hasScript);
    EXPECT_EQ(LogCapture::CountWarningsContaining(
                  "Script config ignored because the script name is already registered: protocol: \"P\" "
                  "script_name: \"same\""),
              1);
}

TEST_F(ScriptsFixture, TagScriptResultIsStoredWrittenAndReported)
{
    Make({{"T", Script("P::T", {"literal", "42"})}});
    ASSERT_TRUE(Tag("T").hasScript);

    // Driver path: the raw value is stored first, then replaced by the result.
    ASSERT_TRUE(FakeProtocol::Report("P", "T", "7"));
    ASSERT_TRUE(WaitUntil([&] { return values.size() == 1; }, 10000));
    EXPECT_EQ(values[0].holder, "T");
    EXPECT_EQ(values[0].value, "42");
    EXPECT_FALSE(values[0].ignoreLink.has_value());
    const ProtocolTag tag = Tag("T");
    EXPECT_EQ(tag.value, "42");
    EXPECT_TRUE(tag.timestamp.isValid());
    EXPECT_EQ(Writes(), QStringList{"T=42"});

    // Publish path: the script named "P::T" runs, and the change names the sender.
    EXPECT_TRUE(Publish(protocol->Publish("T", "9", "A::X")));
    ASSERT_TRUE(WaitUntil([&] { return values.size() == 2; }, 10000));
    EXPECT_EQ(values[1].value, "42");
    EXPECT_EQ(values[1].ignoreLink, std::optional<QString>("A::X"));
}

struct FailureCase {
    const char* label;
    QStringList args;
    int returnType;
    QString command;
    // The script lies beside the trusted directory rather than in it.
    bool outsideRoots;
    // What the logged error says of the cause, when it names one.
    QString reason;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class ScriptFailure : public ScriptsFixture, public ::testing::WithParamInterface<FailureCase> {};

// A run that exits non-zero, prints no JSON object, or never starts must not
// write its output: the raw input goes through and the failure is logged,
// with the reason of a refusal.
TEST_P(ScriptFailure, WritesTheRawInputAndLogs)
{
    const FailureCase& c = GetParam();
    QVariantMap config = Script("P::T", c.args, c.returnType);
    if (!c.command.isEmpty())
        config.insert("ScriptCommand", c.command);
    if (c.outsideRoots) {
        const QString outside = root.Path() + "/elsewhere.py";
        ASSERT_TRUE(QFile::copy(root.tool, outside));
        config.insert("ScriptPath", outside);
    }
    Make({{"T", config}}, kNoEcho);

    EXPECT_TRUE(Publish(protocol->Publish("T", "7", "A::X")));
    ASSERT_TRUE(WaitUntil([] { return LogCapture::CountErrorsContaining("P: Script execution error") == 1; }, 10000));
    if (!c.reason.isEmpty()) {
        const QStringList errors = LogCapture::Errors().filter("P: Script execution error (");
        EXPECT_EQ(errors.filter(c.reason + ")").size(), 1) << errors.join('\n').toStdString();
    }
    EXPECT_EQ(Writes(), QStringList{"T=7"});
    EXPECT_TRUE(values.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptFailure,
    ::testing::Values(FailureCase{"exit_3", {"fail-literal", "99"}, ScriptRequest::String, "", false, ""},
                      FailureCase{"invalid_json", {"literal", "99"}, ScriptRequest::Json, "", false, ""},
                      FailureCase{"json_exit_3", {"fail-literal", "{\"T\":\"99\"}"}, ScriptRequest::Json, "", false,
                                  ""},
                      FailureCase{"refused_shell", {"literal", "99"}, ScriptRequest::String, "bash", false,
                                  "'bash' is a shell; programs are started directly"},
                      FailureCase{"refused_outside_roots", {"literal", "99"}, ScriptRequest::String, "", true,
                                  "is outside the allowed script directories"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScriptsFixture, MissingTimeoutRunsUnderTheDefaultLimit)
{
    QVariantMap config = Script("P::T", {"sleep", "0.3"});
    config.remove("ScriptTimeout");
    Make({{"T", config}});
    EXPECT_TRUE(Publish(protocol->Publish("T", "slow", QString())));
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(Writes(), QStringList{"T=slow"});
    EXPECT_EQ(LogCapture::CountErrorsContaining("Script execution error"), 0);
}

TEST_F(ScriptsFixture, LinkScriptRunsUnderTheSenderAndDestinationNames)
{
    Make({});
    EXPECT_TRUE(Publish(protocol->PublishWithScript("T", "5", "A::X", Script("ignored", {"literal", "50"}))));
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(Writes(), QStringList{"T=50"});
    EXPECT_EQ(LogCapture::CountWarningsContaining("Queued script: name: \"A::X::P::T\""), 1);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].ignoreLink, std::optional<QString>("A::X"));

    EXPECT_TRUE(Publish(protocol->PublishWithScript("U", "6", QString(), Script("ignored", {"literal", "60"}))));
    ASSERT_TRUE(WaitForWrites(2));
    EXPECT_EQ(LogCapture::CountWarningsContaining("Queued script: name: \"P::U\""), 1);

    // An equal value runs nothing.
    EXPECT_TRUE(Publish(protocol->PublishWithScript("T", "50", "B::Y", Script("ignored", {"literal", "51"}))));
    EXPECT_EQ(LogCapture::CountWarningsContaining("Queued script: name: \"B::Y::P::T\""), 0);

    // A disabled link script publishes the raw value.
    QVariantMap disabled = Script("ignored", {"literal", "70"});
    disabled.insert("ScriptEnabled", false);
    EXPECT_TRUE(Publish(protocol->PublishWithScript("T", "7", "A::X", disabled)));
    EXPECT_EQ(Writes().last(), "T=7");
    EXPECT_EQ(LogCapture::CountWarningsContaining(
                  "Link script was not queued; publishing raw value instead: script_name: \"A::X::P::T\" "
                  "protocol: \"P\" tag: \"T\""),
              1);
}

TEST_F(ScriptsFixture, ScriptUnderTheProtocolNameWritesEveryKeyOfItsObject)
{
    Make({{"T", Script("P", {"literal", "{\"U\":\"3\",\"T\":\"4\",\"X\":5}"}, ScriptRequest::Json)}}, kNoEcho);
    ASSERT_TRUE(FakeProtocol::Report("P", "T", "1"));
    ASSERT_TRUE(WaitForWrites(3));
    EXPECT_EQ(Writes(), (QStringList{"T=4", "U=3", "X="}));
    EXPECT_TRUE(values.empty());
}

TEST_F(ScriptsFixture, ChangedCommandUnderTheSameNameKeepsTheFirstDefinition)
{
    Make({{"T", Script("P::T", {"literal", "first"})}});
    ProtocolData data = protocol->GetProperties().result();
    data.tags["T"].customData.insert("ScriptConfig", Script("P::T", {"literal", "second"}));
    data.changed = true;
    protocol->SetProtocolData(data);
    EXPECT_TRUE(Tag("T").hasScript);

    EXPECT_TRUE(Publish(protocol->Publish("T", "x", QString())));
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(Writes(), QStringList{"T=first"});
}

}  // namespace
