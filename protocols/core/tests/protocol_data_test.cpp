#include "protocol_data.h"
#include "test_support.h"

#include <gtest/gtest.h>

using TestSupport::MakeLink;
using TestSupport::MakeTag;

namespace {

ProtocolData DataWithTag(const QString& tag_name)
{
    ProtocolData data;
    data.AddNewTag(MakeTag(tag_name));
    return data;
}

}  // namespace

TEST(ProtocolDataTest, LinkOperationsOnMissingTagFailAndAddNoTag)
{
    ProtocolData data = DataWithTag("T");
    const ProtocolTagLink link = MakeLink("B", "y");
    EXPECT_FALSE(data.AddNewTagLinkToLinkList("missing", link));
    EXPECT_FALSE(data.CheckIfProtocolLinkAlreadyExistsOnTag("missing", link));
    EXPECT_FALSE(data.ReplaceTagLineData("missing", link, MakeLink("C", "z")));
    EXPECT_FALSE(data.RemoveTagLinkFromLinkList("missing", link));
    EXPECT_TRUE(data.GetTagLinkMap("missing").isEmpty());
    EXPECT_EQ(data.GetNameListOfTags(), QList<QString>{"T"});
}

TEST(ProtocolDataTest, AddingPresentLinkNameKeepsStoredLink)
{
    ProtocolData data = DataWithTag("T");
    ASSERT_TRUE(data.AddNewTagLinkToLinkList("T", MakeLink("B", "y", {{"ScriptName", "first"}})));
    EXPECT_FALSE(data.AddNewTagLinkToLinkList("T", MakeLink("B", "y", {{"ScriptName", "second"}})));
    EXPECT_EQ(data.GetTagLinkMap("T").value("B::y").scriptConfig.value("ScriptName").toString(), "first");
    EXPECT_TRUE(data.CheckIfProtocolLinkAlreadyExistsOnTag("T", MakeLink("B", "y", {{"Other", 1}})));
    EXPECT_TRUE(data.RemoveTagLinkFromLinkList("T", MakeLink("B", "y")));
    EXPECT_FALSE(data.RemoveTagLinkFromLinkList("T", MakeLink("B", "y")));
}

TEST(ProtocolDataTest, ReplaceRequiresExactOldLinkAndMovesKey)
{
    ProtocolData data = DataWithTag("T");
    const ProtocolTagLink stored = MakeLink("B", "y", {{"ScriptTimeout", 100}});
    ASSERT_TRUE(data.AddNewTagLinkToLinkList("T", stored));

    EXPECT_FALSE(data.ReplaceTagLineData("T", MakeLink("B", "y", {{"ScriptTimeout", 200}}), MakeLink("C", "z")));
    EXPECT_TRUE(data.GetTagLinkMap("T").contains("B::y"));

    const ProtocolTagLink edited = MakeLink("B", "y", {{"ScriptTimeout", 300}});
    EXPECT_TRUE(data.ReplaceTagLineData("T", stored, edited));
    EXPECT_EQ(data.GetTagLinkMap("T").value("B::y").scriptConfig.value("ScriptTimeout").toInt(), 300);

    EXPECT_TRUE(data.ReplaceTagLineData("T", edited, MakeLink("C", "z")));
    EXPECT_EQ(data.GetTagLinkMap("T").keys(), QList<QString>{"C::z"});
}

TEST(ProtocolDataTest, TagLookupAndReplacement)
{
    ProtocolData data;
    ProtocolTag upper = MakeTag("Level");
    upper.value = "5";
    upper.timestamp = QDateTime::currentDateTimeUtc();
    upper.links.insert("B::y", MakeLink("B", "y"));
    data.AddNewTag(upper);
    data.AddNewTag(MakeTag("level"));
    EXPECT_EQ(data.GetNameListOfTags(), (QList<QString>{"Level", "level"}));

    const ProtocolTag missing = data.GetTagByName("nothing");
    EXPECT_TRUE(missing.name.isEmpty());
    EXPECT_TRUE(missing.value.isEmpty());
    EXPECT_FALSE(missing.timestamp.isValid());
    EXPECT_FALSE(missing.hasScript);
    EXPECT_EQ(data.tags.size(), 2);

    data.AddNewTag(MakeTag("Level"));
    EXPECT_TRUE(data.GetTagByName("Level").links.isEmpty());
    EXPECT_TRUE(data.GetTagByName("Level").value.isEmpty());
    EXPECT_FALSE(data.GetTagByName("Level").timestamp.isValid());

    EXPECT_TRUE(data.RemoveTagFromListByName("level"));
    EXPECT_FALSE(data.RemoveTagFromListByName("level"));
    EXPECT_FALSE(data.CheckTagNameExistInTagsList("level"));
}

TEST(ProtocolDataTest, MissingSettingsNeverOverrideConfiguredOnes)
{
    ProtocolData data;
    data.SetCustomProtocolData("Ip", "");
    data.SetMissingCustomProtocolData({{"Ip", "10.0.0.1"}, {"Port", 502}});
    EXPECT_EQ(data.customData.value("Ip").toString(), "");
    EXPECT_EQ(data.customData.value("Port").toInt(), 502);
    data.SetCustomProtocolData("Port", 503);
    EXPECT_EQ(data.customData.value("Port").toInt(), 503);
}

TEST(ProtocolDataTest, CopiesAreIndependent)
{
    ProtocolData original = DataWithTag("T");
    ProtocolData copy = original;
    copy.tags["T"].value = "changed";
    copy.AddNewTagLinkToLinkList("T", MakeLink("B", "y"));
    EXPECT_TRUE(original.GetTagByName("T").value.isEmpty());
    EXPECT_TRUE(original.GetTagLinkMap("T").isEmpty());
}
