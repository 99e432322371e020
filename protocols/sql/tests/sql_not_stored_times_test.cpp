// Values published while the SQL protocol's connect is under way wait for
// its end; when it fails, the line that counts them as not stored gives the
// times they came, not the time they were counted. The server takes the
// connection and never answers (a listener that accepts nothing), so the
// connect ends at its time-out, seconds after the values came.
#include "log_capture.h"
#include "sql_database_client.h"
#include "test_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

const QString kNotStored = QStringLiteral("SQL history values not stored while the protocol is disconnected");

TEST(SqlNotStoredTimes, TheLineGivesWhenTheValuesCame)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();
    LogCapture::Clear();
    ProtocolData data;
    data.name = QStringLiteral("History");
    data.type = ProtocolType::SqlDatabase;
    data.customData = {{"DbType", "PostgreSQL"}, {"Ip", "127.0.0.1"},    {"Port", silent.serverPort()},
                       {"Database", "plant"},   {"User", "korvane"},     {"Pass", "secret"},
                       {"Timeout", 4000}};
    data.AddNewTag(TestSupport::MakeTag("v"));
    const ProtocolIf::Pointer protocol = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
    ASSERT_TRUE(protocol);
    QStringList statuses;
    QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                     [&](const QString&, const QString& status, bool) { statuses << status; });
    protocol->Connect();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return statuses.contains("Connecting"); }));

    const qint64 first = QDateTime::currentMSecsSinceEpoch();
    protocol->Publish("v", "1", QStringLiteral("PLC1::Source"));
    // The values come over more than a second.
    TestSupport::Spin(1500);
    const qint64 last = QDateTime::currentMSecsSinceEpoch();
    protocol->Publish("v", "2", QStringLiteral("PLC1::Source"));
    ASSERT_FALSE(statuses.contains("Error")) << "the connect ended before the values came";

    ASSERT_TRUE(TestSupport::WaitUntil([&] { return LogCapture::CountErrorsContaining(kNotStored) == 1; }, 30000))
        << statuses.join(',').toStdString();
    const qint64 counted = QDateTime::currentMSecsSinceEpoch();
    QString line;
    for (const QString& error : LogCapture::Errors()) {
        if (error.contains(kNotStored))
            line = error;
    }
    const QRegularExpressionMatch times =
        QRegularExpression(QStringLiteral("values=2 tags=1 \\(v\\) from=(\\S+) to=(\\S+)\\)")).match(line);
    ASSERT_TRUE(times.hasMatch()) << line.toStdString();
    const qint64 from = QDateTime::fromString(times.captured(1), Qt::ISODateWithMs).toMSecsSinceEpoch();
    const qint64 to = QDateTime::fromString(times.captured(2), Qt::ISODateWithMs).toMSecsSinceEpoch();
    EXPECT_GE(from, first);
    EXPECT_LE(from, first + 500) << line.toStdString();
    EXPECT_GE(to, last);
    EXPECT_LE(to, last + 500) << line.toStdString();
    // Counted once the connect had failed, seconds later.
    EXPECT_GE(counted - to, 1000) << line.toStdString();
}

}  // namespace
