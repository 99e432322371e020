#include "dashboard_history.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using DashboardHistory::Downsample;
using DashboardHistory::IsSupportedSourceTopic;
using DashboardHistory::ParseRequest;
using DashboardHistory::ResponsePayload;
using DashboardHistory::ResponseTopic;

const QString kTopic = "plant/line1/temp";

// A valid request with the named members replaced (a null QJsonValue removes one).
QByteArray RequestWith(const QJsonObject& changes)
{
    QJsonObject object{{"requestId", "r7"}, {"clientId", "c1"}, {"from", 0}, {"to", 1}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            object.remove(it.key());
        else
            object.insert(it.key(), it.value());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct ParseCase {
    const char* label;
    QByteArray payload;
    QString error;  // empty: accepted
    QString topic = kTopic;
};

class ParseRequestCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRequestCases, AcceptOrRefuseWithTheFirstFault)
{
    const ParseCase& c = GetParam();
    DashboardHistoryRequest request;
    QString error = "untouched";
    const bool ok = ParseRequest(c.payload, c.topic, request, error);
    EXPECT_EQ(ok, c.error.isEmpty());
    EXPECT_EQ(error, c.error.isEmpty() ? QString("untouched") : c.error);
}

const QString kTooLarge = "History request is too large.";
const QString kNotJson = "History request is not valid JSON.";
const QString kVersion = "Unsupported history protocol version.";
const QString kIds = "History request identifiers are invalid.";
const QString kRange = "History request time range is invalid.";
const QString kMaxPoints = "History request maxPoints is outside the supported range.";
const QString kChunk = "History request maxPointsPerChunk is outside the supported range.";
const QString kTopicError = "History source topic is not supported.";

// A payload of exactly `size` bytes: a valid request padded with an ignored member.
QByteArray PaddedRequest(int size)
{
    const QByteArray head = R"({"requestId":"r7","clientId":"c1","from":0,"to":1,"pad":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

INSTANTIATE_TEST_SUITE_P(
    History, ParseRequestCases,
    ::testing::Values(
        ParseCase{"exactly_16384_bytes", PaddedRequest(16384), ""},
        ParseCase{"16385_bytes", PaddedRequest(16385), kTooLarge},
        ParseCase{"top_level_array", "[1,2]", kNotJson},
        ParseCase{"truncated", R"({"requestId":"r7")", kNotJson},
        ParseCase{"v_missing", RequestWith({{"v", QJsonValue()}}), ""},
        ParseCase{"v_2", RequestWith({{"v", 2}}), kVersion},
        ParseCase{"v_as_string", RequestWith({{"v", "2"}}), ""},
        ParseCase{"id_80", RequestWith({{"requestId", QString(80, 'a')}}), ""},
        ParseCase{"id_81", RequestWith({{"requestId", QString(81, 'a')}}), kIds},
        ParseCase{"id_empty", RequestWith({{"requestId", ""}}), kIds},
        ParseCase{"id_numeric", RequestWith({{"requestId", 7}}), kIds},
        ParseCase{"id_missing", RequestWith({{"requestId", QJsonValue()}}), kIds},
        ParseCase{"id_full_stop", RequestWith({{"requestId", "r.7"}}), kIds},
        ParseCase{"id_final_line_feed", RequestWith({{"requestId", "r7\n"}}), ""},
        ParseCase{"client_id_bad", RequestWith({{"clientId", "c 1"}}), kIds},
        ParseCase{"from_equals_to", RequestWith({{"from", 5}, {"to", 5}}), kRange},
        ParseCase{"from_negative", RequestWith({{"from", -1}}), kRange},
        ParseCase{"from_fraction", RequestWith({{"from", 1.5}, {"to", 9}}), kRange},
        ParseCase{"from_string", RequestWith({{"from", "0"}}), kRange},
        ParseCase{"to_missing", RequestWith({{"to", QJsonValue()}}), kRange},
        ParseCase{"large_times", R"({"requestId":"r","clientId":"c","from":1700000000000,"to":1700000000001})", ""},
        ParseCase{"max_points_99", RequestWith({{"maxPoints", 99}}), kMaxPoints},
        ParseCase{"max_points_100", RequestWith({{"maxPoints", 100}}), ""},
        ParseCase{"max_points_50000", RequestWith({{"maxPoints", 50000}}), ""},
        ParseCase{"max_points_50001", RequestWith({{"maxPoints", 50001}}), kMaxPoints},
        ParseCase{"max_points_fraction_is_default", RequestWith({{"maxPoints", 2.5}}), ""},
        ParseCase{"max_points_string_is_default", RequestWith({{"maxPoints", "7"}}), ""},
        ParseCase{"chunk_1000", RequestWith({{"maxPointsPerChunk", 1000}}), ""},
        ParseCase{"chunk_1001", RequestWith({{"maxPointsPerChunk", 1001}}), kChunk},
        ParseCase{"chunk_99", RequestWith({{"maxPointsPerChunk", 99}}), kChunk},
        ParseCase{"version_before_ids", RequestWith({{"v", 3}, {"requestId", ""}}), kVersion},
        ParseCase{"range_before_points", RequestWith({{"to", 0}, {"maxPoints", 1}}), kRange},
        ParseCase{"topic_blank", RequestWith({}), kTopicError, "   "},
        ParseCase{"topic_wildcard", RequestWith({}), kTopicError, "plant/+/temp"},
        ParseCase{"topic_request_prefix", RequestWith({}), kTopicError, "request/plant"},
        ParseCase{"topic_other_case_prefix", RequestWith({}), "", "Request/plant"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DashboardHistoryRequest, AcceptedRequestCarriesItsFields)
{
    DashboardHistoryRequest request;
    QString error;
    ASSERT_TRUE(ParseRequest(R"({"requestId":"r7","clientId":"c1","from":10,"to":20,"maxPoints":200,"v":1})",
                             " plant/x ", request, error));
    EXPECT_EQ(request.version, 1);
    EXPECT_EQ(request.requestId, "r7");
    EXPECT_EQ(request.clientId, "c1");
    EXPECT_EQ(request.sourceTopic, " plant/x ");
    EXPECT_EQ(request.fromMs, 10);
    EXPECT_EQ(request.toMs, 20);
    EXPECT_EQ(request.maxPoints, 200);
    EXPECT_EQ(request.maxPointsPerChunk, 500);
}

TEST(DashboardHistoryTopics, RequestAndResponseTopics)
{
    EXPECT_EQ(DashboardHistory::RequestTopic(kTopic), "request/plant/line1/temp");
    DashboardHistoryRequest request;
    request.clientId = "c1";
    request.sourceTopic = kTopic;
    request.requestId = "r7";
    EXPECT_EQ(ResponseTopic(request), "response/c1/plant/line1/temp/r7");
    // One substitution pass: a "%" inside a value is never substituted again.
    request.clientId = "%2";
    EXPECT_EQ(ResponseTopic(request), "response/%2/plant/line1/temp/r7");
    EXPECT_TRUE(IsSupportedSourceTopic("response"));
    EXPECT_FALSE(IsSupportedSourceTopic("response/x"));
    EXPECT_FALSE(IsSupportedSourceTopic("a/#"));
}

TEST(DashboardHistoryPayload, ChunksAreByteExact)
{
    DashboardHistoryRequest request;
    request.requestId = "r7";
    EXPECT_EQ(ResponsePayload(request, 0, false, {}, "HISTORY_SERVER_BUSY",
                              "The history service is busy; try again shortly."),
              QByteArray(R"({"chunk":0,"error":{"code":"HISTORY_SERVER_BUSY","message":"The history service is busy; )"
                         R"(try again shortly."},"more":false,"points":[],"requestId":"r7","v":1})"));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QList<DashboardHistoryPoint> points = {
        {1700000000123, 0.1}, {2, 5.0}, {3, -1e-7}, {4, nan}, {5, -inf}, {6, 1e300}};
    EXPECT_EQ(ResponsePayload(request, 2, true, points, QString(), "ignored"),
              QByteArray(R"({"chunk":2,"more":true,"points":[[1700000000123,0.1],[2,5],[3,-1e-07],[4,null],)"
                         R"([5,null],[6,1e+300]],"requestId":"r7","v":1})"));
}

TEST(DashboardHistoryPayload, NumbersReadBackToTheSameDouble)
{
    DashboardHistoryRequest request;
    request.requestId = "r";
    const QList<double> values = {0.1 + 0.2, 1.0 / 3.0, 123456789.123456789, -2.5e-300, 9007199254740993.0};
    QList<DashboardHistoryPoint> points;
    for (double value : values)
        points.append({1, value});
    const QJsonObject chunk = QJsonDocument::fromJson(ResponsePayload(request, 0, false, points, {}, {})).object();
    const QJsonArray read = chunk.value("points").toArray();
    ASSERT_EQ(read.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(read.at(i).toArray().at(1).toDouble(), values.at(i));
}

QList<DashboardHistoryPoint> Series(const QList<std::pair<qint64, double>>& samples)
{
    QList<DashboardHistoryPoint> points;
    for (const auto& [time, value] : samples)
        points.append({time, value});
    return points;
}

QList<DashboardHistoryPoint> Ramp(int count)
{
    QList<DashboardHistoryPoint> points;
    for (int i = 0; i < count; ++i)
        points.append({i, static_cast<double>(i)});
    return points;
}

QList<qint64> Times(const QList<DashboardHistoryPoint>& points)
{
    QList<qint64> times;
    for (const auto& point : points)
        times.append(point.timestampMs);
    return times;
}

struct DownsampleCase {
    const char* label;
    QList<DashboardHistoryPoint> points;
    int maxPoints;
    qint64 fromMs;
    qint64 toMs;
    QList<qint64> expectedTimes;
};

class DownsampleCases : public ::testing::TestWithParam<DownsampleCase> {};

TEST_P(DownsampleCases, KeepExtremesWithinTheBudget)
{
    const DownsampleCase& c = GetParam();
    const auto result = Downsample(c.points, c.maxPoints, c.fromMs, c.toMs);
    EXPECT_EQ(Times(result), c.expectedTimes);
    if (c.maxPoints >= 0)
        EXPECT_LE(result.size(), c.maxPoints);
}

INSTANTIATE_TEST_SUITE_P(
    History, DownsampleCases,
    ::testing::Values(
        DownsampleCase{"at_budget_unchanged", Ramp(10), 10, 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        DownsampleCase{"budget_3_takes_first_3", Ramp(11), 3, 0, 10, {0, 1, 2}},
        DownsampleCase{"empty_range_takes_first", Ramp(11), 6, 10, 10, {0, 1, 2, 3, 4, 5}},
        DownsampleCase{"budget_0_empty", Ramp(5), 0, 0, 4, {}},
        DownsampleCase{"negative_budget_unchanged", Ramp(5), -1, 0, 4, {0, 1, 2, 3, 4}},
        DownsampleCase{"empty_series", {}, 4, 0, 4, {}},
        // One bucket up to toMs + 1: first, min and max of the inner points, last.
        DownsampleCase{"budget_4_single_bucket",
                       Series({{0, 5}, {1, 9}, {2, 1}, {3, 7}, {4, 3}, {5, 4}}), 4, 0, 5, {0, 1, 2, 5}},
        DownsampleCase{"budget_5_single_bucket_min_first",
                       Series({{0, 5}, {1, 2}, {2, 8}, {3, 7}, {4, 3}, {5, 4}}), 5, 0, 5, {0, 1, 2, 5}},
        DownsampleCase{"flat_bucket_one_point", Series({{0, 5}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 4}}), 4, 0, 5,
                       {0, 1, 5}},
        // Inner points after toMs fall outside the last bucket.
        DownsampleCase{"points_after_to", Series({{0, 0}, {1, 3}, {2, 4}, {8, 99}, {9, 1}}), 4, 0, 2, {0, 1, 2, 9}},
        // Points before fromMs fall into the first bucket.
        DownsampleCase{"points_before_from",
                       Series({{-5, 0}, {-4, 50}, {1, 1}, {6, 9}, {7, 2}, {11, 3}, {12, 4}}), 6, 0, 12,
                       {-5, -4, 1, 6, 7, 12}},
        // Two buckets of width 5: [1, 5) and [5, 11); empty buckets add nothing.
        DownsampleCase{"two_buckets", Series({{0, 0}, {1, 4}, {2, 8}, {3, 2}, {7, 6}, {8, 1}, {10, 3}}), 6, 0, 10,
                       {0, 2, 3, 7, 8, 10}},
        DownsampleCase{"empty_first_bucket",
                       Series({{0, 0}, {6, 4}, {7, 8}, {8, 2}, {9, 6}, {10, 3}, {11, 5}}), 6, 0, 11,
                       {0, 7, 8, 11}},
        DownsampleCase{"ties_keep_earliest", Series({{0, 0}, {1, 2}, {2, 2}, {3, 9}, {4, 9}, {5, 0}}), 4, 0, 5,
                       {0, 1, 3, 5}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DashboardHistoryDownsample, NotANumberCountsOnlyWhenItOpensTheBucket)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto opening = Downsample(Series({{0, 0}, {1, nan}, {2, 7}, {3, -7}, {4, 1}}), 4, 0, 4);
    EXPECT_EQ(Times(opening), (QList<qint64>{0, 1, 4}));

    const auto inner = Downsample(Series({{0, 0}, {1, 7}, {2, nan}, {3, -7}, {4, 1}}), 4, 0, 4);
    EXPECT_EQ(Times(inner), (QList<qint64>{0, 1, 3, 4}));
}

TEST(DashboardHistoryDownsample, LargeSeriesStaysWithinBudgetAndKeepsExtremes)
{
    QList<DashboardHistoryPoint> points;
    for (int i = 0; i < 100000; ++i)
        points.append({i, std::sin(i / 100.0) + (i == 31337 ? 50.0 : 0.0) - (i == 77777 ? 50.0 : 0.0)});
    for (int budget : {4, 5, 100, 101, 5000}) {
        const auto result = Downsample(points, budget, 0, 99999);
        EXPECT_LE(result.size(), budget);
        EXPECT_EQ(result.first().timestampMs, 0);
        EXPECT_EQ(result.last().timestampMs, 99999);
        const QList<qint64> times = Times(result);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_TRUE(times.contains(31337)) << budget;
        EXPECT_TRUE(times.contains(77777)) << budget;
    }
}

} // namespace
