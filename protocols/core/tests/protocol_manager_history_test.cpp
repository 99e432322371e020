#include "manager_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>

#include <memory>

namespace {

const QString kTopic = "plant/line1/temp";

// Stands for an MQTT client: records the history answers it is asked to publish.
class HistorySource : public FakeProtocol {
    Q_OBJECT

public:
    struct Response {
        QString topic;
        QJsonObject payload;
    };

    // The setting "ReportedType" makes the source report another protocol type.
    HistorySource(const ProtocolData& data, QObject* parent) : FakeProtocol(data, parent)
    {
        protocolData.type = static_cast<ProtocolType>(
            protocolData.customData.value("ReportedType", static_cast<int>(ProtocolType::Mqtt)).toInt());
    }

    QFuture<bool> PublishDashboardHistoryResponse(const QString& topic, const QByteArray& payload) override
    {
        {
            QMutexLocker locker(&mutex);
            responses.append({topic, QJsonDocument::fromJson(payload).object()});
        }
        QPromise<bool> promise;
        promise.start();
        promise.addResult(true);
        promise.finish();
        return promise.future();
    }

    // Emits a request for tag from the protocol's own thread, as the MQTT client does.
    static void Receive(const QString& protocol, const QString& tag, const DashboardHistoryRequest& request)
    {
        FakeProtocol::Query(protocol, [protocol, tag, request](FakeProtocol& fake) {
            emit fake.DashboardHistoryRequestReceived(protocol, tag, request);
            return QVariant();
        });
    }

    static QList<Response> Responses()
    {
        QMutexLocker locker(&mutex);
        return responses;
    }

    static void Clear()
    {
        QMutexLocker locker(&mutex);
        responses.clear();
    }

private:
    static inline QMutex mutex;
    static inline QList<Response> responses;
};

// Stands for the SQL Database protocol: answers history queries with a set
// result, or holds them until the test answers; held queries of a destroyed
// store finish cancelled, as queued calls of a removed protocol do.
class HistoryStore : public FakeProtocol {
    Q_OBJECT

public:
    struct Query {
        QString tag;
        qint64 fromMs;
        qint64 toMs;
        int maxPoints;
    };

    HistoryStore(const ProtocolData& data, QObject* parent) : FakeProtocol(data, parent)
    {
        protocolData.type = ProtocolType::SqlDatabase;
    }

    ~HistoryStore() override
    {
        QMutexLocker locker(&mutex);
        held.remove(this);
    }

    QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString& tag, long long start_ms, long long end_ms,
                                                          int max_points) override
    {
        auto promise = std::make_shared<QPromise<DashboardHistoryResult>>();
        promise->start();
        QMutexLocker locker(&mutex);
        queries.append({tag, start_ms, end_ms, max_points});
        if (answer) {
            promise->addResult(*answer);
            promise->finish();
        } else {
            held[this].append(promise);
        }
        return promise->future();
    }

    // nullopt holds every later query.
    static void AnswerWith(std::optional<DashboardHistoryResult> result)
    {
        QMutexLocker locker(&mutex);
        answer = std::move(result);
    }

    static int HeldCount()
    {
        QMutexLocker locker(&mutex);
        int count = 0;
        for (const auto& promises : held)
            count += promises.size();
        return count;
    }

    static void ReleaseHeld(const DashboardHistoryResult& result)
    {
        QMutexLocker locker(&mutex);
        for (auto& promises : held)
            for (const auto& promise : promises) {
                promise->addResult(result);
                promise->finish();
            }
        held.clear();
    }

    static QList<Query> Queries()
    {
        QMutexLocker locker(&mutex);
        return queries;
    }

    static void Clear()
    {
        QMutexLocker locker(&mutex);
        queries.clear();
        held.clear();
        answer = DashboardHistoryResult();
    }

private:
    static inline QMutex mutex;
    static inline std::optional<DashboardHistoryResult> answer;
    static inline QList<Query> queries;
    static inline QHash<const HistoryStore*, QList<std::shared_ptr<QPromise<DashboardHistoryResult>>>> held;
};

[[maybe_unused]] const bool kRegistered =
    ProtocolIf::RegisterDriver<HistorySource>(ProtocolType::Mqtt, "MQTT Client")
    && ProtocolIf::RegisterDriver<HistoryStore>(ProtocolType::SqlDatabase, "SQL Database");

DashboardHistoryRequest Request(int maxPointsPerChunk = 500)
{
    DashboardHistoryRequest request;
    request.requestId = "r7";
    request.clientId = "c1";
    request.sourceTopic = kTopic;
    request.fromMs = 1000;
    request.toMs = 2000;
    request.maxPoints = 5000;
    request.maxPointsPerChunk = maxPointsPerChunk;
    return request;
}

QMap<QString, QVariant> HistorySettings(const QString& mode = "Include", const QString& protocol = "S",
                                        const QString& tag = "h")
{
    return {{"DashboardMode", mode}, {"DashboardHistoryProtocol", protocol}, {"DashboardHistoryTag", tag}};
}

QList<DashboardHistoryPoint> Points(int count)
{
    QList<DashboardHistoryPoint> points;
    for (int i = 0; i < count; ++i)
        points.append({1000 + i, i * 0.5});
    return points;
}

// Source "M" (MQTT) with tag "temp" linked to tag "h" of store "S" (SQL).
class HistoryRouting : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        HistorySource::Clear();
        HistoryStore::Clear();
    }

    void CreateSource(const QMap<QString, QMap<QString, QVariant>>& tags, const QString& linkProtocol = "S",
                      const QString& linkTag = "h", ProtocolType reportedType = ProtocolType::Mqtt)
    {
        ProtocolData data;
        data.name = "M";
        data.type = ProtocolType::Mqtt;
        data.customData.insert("ReportedType", static_cast<int>(reportedType));
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            ProtocolTag tag = MakeTag(it.key(), it.value());
            if (!linkProtocol.isEmpty())
                tag.links.insert(ProtocolTagLink::MakeLinkName(linkProtocol, linkTag),
                                 MakeLink(linkProtocol, linkTag));
            data.AddNewTag(tag);
        }
        Create(data);
    }

    void CreateStore(const QString& name = "S", ProtocolType type = ProtocolType::SqlDatabase)
    {
        ProtocolData data;
        data.name = name;
        data.type = type;
        data.AddNewTag(MakeTag("h"));
        Create(data);
    }

    static bool WaitForResponses(int count)
    {
        return TestSupport::WaitUntil([count] { return HistorySource::Responses().size() >= count; });
    }

    // The error object of the only response so far, as "code: message".
    static QString OnlyError()
    {
        const auto responses = HistorySource::Responses();
        if (responses.size() != 1)
            return QString("%1 responses").arg(responses.size());
        const QJsonObject error = responses[0].payload.value("error").toObject();
        return error.value("code").toString() + ": " + error.value("message").toString();
    }
};

TEST_F(HistoryRouting, AnswerComesInChunksOnTheResponseTopic)
{
    const struct {
        int points;
        int perChunk;
        QList<int> sizes;
    } cases[] = {{1200, 500, {500, 500, 200}}, {1000, 500, {500, 500}}, {0, 500, {0}}, {100, 100, {100}}};

    CreateSource({{"temp", HistorySettings()}});
    CreateStore();
    for (const auto& c : cases) {
        HistorySource::Clear();
        DashboardHistoryResult result;
        result.points = Points(c.points);
        HistoryStore::AnswerWith(result);
        HistorySource::Receive("M", "temp", Request(c.perChunk));
        ASSERT_TRUE(WaitForResponses(c.sizes.size())) << c.points;
        TestSupport::Spin(20);

        const auto responses = HistorySource::Responses();
        ASSERT_EQ(responses.size(), c.sizes.size()) << c.points;
        qint64 expectedTime = 1000;
        for (int k = 0; k < responses.size(); ++k) {
            const QJsonObject& chunk = responses[k].payload;
            EXPECT_EQ(responses[k].topic, "response/c1/plant/line1/temp/r7");
            EXPECT_EQ(chunk.value("chunk").toInt(), k);
            EXPECT_EQ(chunk.value("more").toBool(), k + 1 < responses.size());
            EXPECT_FALSE(chunk.contains("error"));
            const QJsonArray points = chunk.value("points").toArray();
            ASSERT_EQ(points.size(), c.sizes[k]);
            if (!points.isEmpty())
                EXPECT_EQ(points.first().toArray().at(0).toInteger(), expectedTime);
            expectedTime += points.size();
        }
    }
    const auto queries = HistoryStore::Queries();
    ASSERT_FALSE(queries.isEmpty());
    EXPECT_EQ(queries[0].tag, "h");
    EXPECT_EQ(queries[0].fromMs, 1000);
    EXPECT_EQ(queries[0].toMs, 2000);
    EXPECT_EQ(queries[0].maxPoints, 5000);
}

struct RefusalCase {
    const char* label;
    QMap<QString, QVariant> settings;
    QString linkProtocol;
    QString linkTag;
    ProtocolType sourceType;
    QString storeName;
    ProtocolType storeType;
    QString tag;
    QString expected;
};

class HistoryRefusal : public HistoryRouting, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HistoryRefusal, AnswersOneErrorChunkAndFreesTheTag)
{
    const RefusalCase& c = GetParam();
    CreateSource({{"temp", c.settings}}, c.linkProtocol, c.linkTag, c.sourceType);
    if (!c.storeName.isEmpty())
        CreateStore(c.storeName, c.storeType);
    DashboardHistoryResult failed;
    failed.errorCode = "DATABASE_UNAVAILABLE";
    failed.errorMessage = "The selected database is not connected.";
    HistoryStore::AnswerWith(failed);

    // Twice: a refused request leaves no chain running for the tag.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HistorySource::Clear();
        HistorySource::Receive("M", c.tag, Request());
        ASSERT_TRUE(WaitForResponses(1));
        TestSupport::Spin(20);
        EXPECT_EQ(OnlyError(), c.expected);
        const QJsonObject chunk = HistorySource::Responses().value(0).payload;
        EXPECT_EQ(chunk.value("chunk").toInt(), 0);
        EXPECT_FALSE(chunk.value("more").toBool());
        EXPECT_TRUE(chunk.value("points").toArray().isEmpty());
    }
}

const QString kNotEnabled = "HISTORY_NOT_ENABLED: History is not enabled for this dashboard tag.";
const QString kLinkMissing = "HISTORY_LINK_INVALID: The configured SQL history link is missing or no longer valid.";
const QString kNotSql = "HISTORY_LINK_INVALID: The configured history destination is not a SQL database tag.";
const QString kNoSource = "SOURCE_NOT_FOUND: The dashboard source tag no longer exists.";
constexpr ProtocolType kMqtt = ProtocolType::Mqtt;
constexpr ProtocolType kSql = ProtocolType::SqlDatabase;

INSTANTIATE_TEST_SUITE_P(
    History, HistoryRefusal,
    ::testing::Values(
        RefusalCase{"mode_lower_case", HistorySettings("include"), "S", "h", kMqtt, "S", kSql, "temp", kNotEnabled},
        RefusalCase{"mode_missing", {}, "S", "h", kMqtt, "S", kSql, "temp", kNotEnabled},
        RefusalCase{"link_removed", HistorySettings(), "", "", kMqtt, "S", kSql, "temp", kLinkMissing},
        RefusalCase{"link_elsewhere", HistorySettings(), "Other", "h", kMqtt, "S", kSql, "temp", kLinkMissing},
        RefusalCase{"history_protocol_empty", HistorySettings("Include", ""), "", "h", kMqtt, "S", kSql, "temp",
                    kLinkMissing},
        RefusalCase{"history_protocol_unknown", HistorySettings(), "S", "h", kMqtt, "", kSql, "temp", kLinkMissing},
        RefusalCase{"history_protocol_is_mqtt", HistorySettings(), "S", "h", kMqtt, "S", kMqtt, "temp", kNotSql},
        RefusalCase{"history_tag_missing", HistorySettings("Include", "S", "gone"), "S", "gone", kMqtt, "S", kSql,
                    "temp", kNotSql},
        RefusalCase{"source_tag_missing", HistorySettings(), "S", "h", kMqtt, "S", kSql, "other", kNoSource},
        RefusalCase{"source_not_mqtt", HistorySettings(), "S", "h", ProtocolType::SqlDatabase, "S", kSql, "temp",
                    kNoSource},
        RefusalCase{"query_failed", HistorySettings(), "S", "h", kMqtt, "S", kSql, "temp",
                    "DATABASE_UNAVAILABLE: The selected database is not connected."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HistoryRouting, SixteenChainsAtMostAndOnePerTag)
{
    QMap<QString, QMap<QString, QVariant>> tags;
    for (int i = 0; i <= 16; ++i)
        tags.insert(QString("t%1").arg(i, 2, 10, QChar('0')), HistorySettings());
    CreateSource(tags);
    CreateStore();
    HistoryStore::AnswerWith(std::nullopt);

    for (int i = 0; i < 16; ++i)
        HistorySource::Receive("M", QString("t%1").arg(i, 2, 10, QChar('0')), Request());
    ASSERT_TRUE(TestSupport::WaitUntil([] { return HistoryStore::HeldCount() == 16; }));

    HistorySource::Receive("M", "t00", Request());
    ASSERT_TRUE(WaitForResponses(1));
    EXPECT_EQ(OnlyError(), "HISTORY_REQUEST_IN_PROGRESS: A history request for this tag is already running; try "
                           "again shortly.");
    HistorySource::Clear();
    HistorySource::Receive("M", "t16", Request());
    ASSERT_TRUE(WaitForResponses(1));
    EXPECT_EQ(OnlyError(), "HISTORY_SERVER_BUSY: The history service is busy; try again shortly.");

    // The running chains finish normally; then the 17th tag is accepted.
    HistorySource::Clear();
    DashboardHistoryResult result;
    result.points = Points(3);
    HistoryStore::ReleaseHeld(result);
    ASSERT_TRUE(WaitForResponses(16));
    for (const auto& response : HistorySource::Responses())
        EXPECT_EQ(response.payload.value("points").toArray().size(), 3);

    HistorySource::Clear();
    HistoryStore::AnswerWith(result);
    HistorySource::Receive("M", "t16", Request());
    ASSERT_TRUE(WaitForResponses(1));
    EXPECT_FALSE(HistorySource::Responses()[0].payload.contains("error"));
}

TEST_F(HistoryRouting, UnknownSourceIsDroppedWithoutAnswer)
{
    CreateSource({{"temp", HistorySettings()}});
    CreateStore();
    manager->DashboardHistoryRequestReceived("nope", "temp", Request());
    TestSupport::Spin(100);
    EXPECT_TRUE(HistorySource::Responses().isEmpty());
    EXPECT_TRUE(HistoryStore::Queries().isEmpty());
}

TEST_F(HistoryRouting, RemovingTheStoreWhileItQueriesEndsTheChainSilently)
{
    CreateSource({{"temp", HistorySettings()}});
    CreateStore();
    HistoryStore::AnswerWith(std::nullopt);
    HistorySource::Receive("M", "temp", Request());
    ASSERT_TRUE(TestSupport::WaitUntil([] { return HistoryStore::HeldCount() == 1; }));

    manager->RemoveProtocolInstance("S");
    ASSERT_TRUE(TestSupport::WaitUntil([] { return HistoryStore::HeldCount() == 0; }));
    TestSupport::Spin(100);
    EXPECT_TRUE(HistorySource::Responses().isEmpty());

    // The tag is free again.
    CreateStore();
    HistoryStore::AnswerWith(DashboardHistoryResult());
    HistorySource::Receive("M", "temp", Request());
    ASSERT_TRUE(WaitForResponses(1));
    EXPECT_FALSE(HistorySource::Responses()[0].payload.contains("error")) << OnlyError().toStdString();
}

}  // namespace

#include "protocol_manager_history_test.moc"
