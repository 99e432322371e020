// Connections the service has no place for, on a real local socket: each
// user's refused connections are kept, and answered, only up to its own
// share, so one user's flood never takes the answers of another.
#include "frame_codec.h"
#include "ipc_messages.h"
#include "refused_connections.h"
#include "test_support.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using TestSupport::WaitUntil;

const QString kReason = QStringLiteral("all 64 connections of the service are taken");

class RefusedConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen(dir.filePath("refusing.sock"))); }

    // A caller's connection that the refusals take over as uid's; the
    // caller has written request first, when given.
    QLocalSocket* Refuse(quint32 uid, const std::optional<ipc::Request>& request = {})
    {
        callers.push_back(std::make_unique<QLocalSocket>());
        QLocalSocket* caller = callers.back().get();
        caller->connectToServer(server.fullServerName());
        EXPECT_TRUE(caller->waitForConnected(5000));
        if (request) {
            caller->write(ipc::EncodeFrame(ipc::ToJson(*request)));
            caller->flush();
        }
        EXPECT_TRUE(server.waitForNewConnection(5000));
        QLocalSocket* accepted = server.nextPendingConnection();
        EXPECT_NE(accepted, nullptr);
        if (accepted)
            refused.Refuse(accepted, uid, kReason);
        return caller;
    }

    // The answer the caller got before its connection was closed.
    static std::optional<ipc::Response> AnswerTo(QLocalSocket& caller)
    {
        ipc::FrameDecoder decoder;
        std::optional<QByteArray> payload;
        WaitUntil(
            [&] {
                decoder.Append(caller.readAll());
                payload = decoder.Next();
                return payload || caller.state() == QLocalSocket::UnconnectedState;
            },
            10000);
        if (!payload)
            return std::nullopt;
        const std::optional<ipc::Message> message = ipc::ParseMessage(*payload, nullptr);
        return message ? message->response : std::nullopt;
    }

    QTemporaryDir dir;
    QLocalServer server;
    // Goes before the server, whose accepted sockets it holds.
    ipc::RefusedConnections refused;
    std::vector<std::unique_ptr<QLocalSocket>> callers;
};

// One user opens twenty connections that say nothing, more than the kept
// refusals of all users together; another user's refused connection, coming
// after them, is still told why.
TEST_F(RefusedConnectionsTest, ASecondUserIsToldWhyWhileTheFirstHoldsItsRefusedPlaces)
{
    for (int i = 0; i < 20; ++i)
        Refuse(1002);
    QLocalSocket* second = Refuse(1003, ipc::Request{"7", "hello", {}, {}});
    const std::optional<ipc::Response> answer = AnswerTo(*second);
    ASSERT_TRUE(answer) << "closed without an answer";
    EXPECT_EQ(answer->id, "7");
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error.code, "rejected");
    EXPECT_EQ(answer->error.message, kReason);
}

}  // namespace
