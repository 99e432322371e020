#include "sparkplug_topic.h"

#include <gtest/gtest.h>

namespace {

TEST(SparkplugTopic, ChecksIdentifiers)
{
    EXPECT_TRUE(SparkplugTopic::IsValidId(QStringLiteral(" leading space")));
    EXPECT_TRUE(SparkplugTopic::IsValidId(QStringLiteral("Plant-1.Line_2")));
    for (const char* bad : {"", "a/b", "a+b", "a#", "/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SparkplugTopic::IsValidId(QString::fromLatin1(bad)));
    }
}

TEST(SparkplugTopic, BuildsNodeAndDeviceTopics)
{
    EXPECT_EQ(SparkplugTopic::Build("G", "NDATA", "N", QString()), QStringLiteral("spBv1.0/G/NDATA/N"));
    EXPECT_EQ(SparkplugTopic::Build("G", "NDATA", "N", "D"), QStringLiteral("spBv1.0/G/NDATA/N/D"));
    // A '%' in an identifier is never substituted again.
    EXPECT_EQ(SparkplugTopic::Build("%2", "DDATA", "%1", "%3"), QStringLiteral("spBv1.0/%2/DDATA/%1/%3"));
}

}  // namespace
