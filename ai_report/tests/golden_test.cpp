#include "ai_report_document.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

// Golden files hold the report document of each fixture analysis in each
// language. After a deliberate change of wording, rewrite them with
// KORVANE_UPDATE_GOLDEN=1 and review the difference before committing.
namespace {

const QString kDataDir = QStringLiteral(AI_REPORT_TEST_DATA_DIR);

QJsonObject ReadJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

AiReport::Options OptionsOf(const QJsonObject& fixture, const QString& language)
{
    const QJsonObject options = fixture["options"].toObject();
    AiReport::Options result;
    result.language = language;
    result.timeZone = QTimeZone(options["timeZone"].toString().toUtf8());
    result.generatedAt = QDateTime(QDate(2024, 3, 6), QTime(6, 30), QTimeZone::utc());
    const QJsonObject signalTable = options["signals"].toObject();
    for (auto entry = signalTable.begin(); entry != signalTable.end(); ++entry) {
        const QJsonObject info = entry.value().toObject();
        result.signalsByTag.insert(entry.key(), {info["displayName"].toString(), info["unit"].toString()});
    }
    return result;
}

using GoldenCase = std::tuple<const char*, const char*>;

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, DocumentMatchesReviewedWording)
{
    const auto [fixtureName, language] = GetParam();
    const QJsonObject fixture = ReadJson(kDataDir + "/fixtures/" + fixtureName + ".json");
    const QJsonObject analysis = fixture["analysis"].toObject();
    ASSERT_FALSE(analysis.isEmpty());
    const QJsonObject actual = AiReport::BuildDocument(analysis, OptionsOf(fixture, language));

    const QString goldenPath = QStringLiteral("%1/golden/%2.%3.json").arg(kDataDir, fixtureName, language);
    const QByteArray actualText = QJsonDocument(actual).toJson(QJsonDocument::Indented);
    if (qEnvironmentVariableIsSet("KORVANE_UPDATE_GOLDEN")) {
        QFile out(goldenPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(actualText);
        return;
    }
    const QJsonObject expected = ReadJson(goldenPath);
    EXPECT_EQ(actual, expected) << "actual:\n" << actualText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Golden,
    ::testing::Combine(::testing::Values("no_incident", "one_ongoing_incident", "several_incidents", "held_reference",
                                         "not_analysed"),
                       ::testing::Values("English", "Portuguese", "Spanish")),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
        return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
    });

}  // namespace
