// A large configuration is applied, and an upsert saved, while the service
// goes on answering, and the changes that come meanwhile wait for them. The clients are blocking
// sockets on a thread of their own; the server runs on the test's thread.
#include "frame_codec.h"
#include "plain_socket.h"
#include "protocol_manager.h"
#include "server_fixture.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using TestSupport::WaitUntil;

namespace {

class ServiceChangeOrderTest : public ::testing::Test, public ServerFixture {
protected:
    ~ServiceChangeOrderTest() override
    {
        for (int fd : fds)
            ::close(fd);
    }

    // A blocking socket the server has taken as uid's (its hello answered).
    int ConnectAs(quint32 uid)
    {
        nextPeer = {true, 1, uid, uid, {uid}, {}};
        const int fd = PlainSocket::Connect(paths.ipcEndpoint);
        fds << fd;
        const timeval wait{120, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        Write(fd, {"hello", "hello", {}, {}});
        pollfd readable{fd, POLLIN, 0};
        EXPECT_TRUE(WaitUntil([&] { return ::poll(&readable, 1, 0) == 1; }));
        Read(fd);
        return fd;
    }

    static bool Write(int fd, const ipc::Request& request)
    {
        const QByteArray frame = ipc::EncodeFrame(ipc::ToJson(request));
        return ::write(fd, frame.constData(), frame.size()) == frame.size();
    }

    // The next answer on fd, blocking; an empty one when none came.
    ipc::Response Read(int fd)
    {
        ipc::FrameDecoder& decoder = decoders[fd];
        char buffer[65536];
        while (true) {
            if (const auto payload = decoder.Next()) {
                const auto message = ipc::ParseMessage(*payload, nullptr);
                return message && message->response ? *message->response : ipc::Response();
            }
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0)
                return {};
            decoder.Append(QByteArray(buffer, got));
        }
    }

    QList<int> fds;
    QHash<int, ipc::FrameDecoder> decoders;
};

// Close to the largest request the service takes: fake devices with many tags.
QJsonObject LargeConfiguration()
{
    QJsonArray tags;
    for (int n = 0; n < 400; ++n)
        tags.append(QJsonObject{{"Name", QStringLiteral("tag %1").arg(n)},
                                {"CustomData", QJsonObject{{"Note", QString(60, 'n')}}}});
    QJsonObject protocols;
    for (int n = 0; n < 90; ++n)
        protocols.insert(QStringLiteral("device %1").arg(n), QJsonObject{{"Type", "Fake Device"}, {"Tags", tags}});
    return protocols;
}

}  // namespace

// The apply is read, staged and saved off the main thread: a reader's
// "health" sent once the server has read the whole apply is answered before
// it, and an upsert sent after it waits for it rather than being undone by it.
TEST_F(ServiceChangeOrderTest, HealthIsAnsweredDuringALargeApplyAndALaterChangeWaitsForIt)
{
    const QJsonObject configuration = LargeConfiguration();
    const ipc::Request apply{"apply", "configuration.apply", {{"protocols", configuration}}, {}};
    const qsizetype bytes = ipc::EncodeFrame(ipc::ToJson(apply)).size();
    ASSERT_GT(bytes, 3000000);
    ASSERT_LT(bytes, qsizetype(ipc::kMaxFrameBytes));
    const int applier = ConnectAs(1000);
    const int reader = ConnectAs(1002);
    const int upserter = ConnectAs(0);

    std::atomic_bool done{false};
    bool healthFirst = false;
    ipc::Response health;
    ipc::Response applied;
    ipc::Response upserted;
    std::thread clients([&] {
        Write(applier, apply);
        // Until the server has read every byte of it.
        int unread = 1;
        while (::ioctl(applier, SIOCOUTQ, &unread) == 0 && unread > 0)
            std::this_thread::yield();
        Write(reader, {"health", "health", {}, {}});
        Write(upserter, {"upsert", "protocol.upsert", {{"name", "late"}, {"protocol", FakeEntry()}}, {}});
        health = Read(reader);
        pollfd answered{applier, POLLIN, 0};
        healthFirst = ::poll(&answered, 1, 0) == 0;
        applied = Read(applier);
        upserted = Read(upserter);
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); }, 120000);
    clients.join();
    ASSERT_TRUE(finished);

    EXPECT_TRUE(health.ok);
    EXPECT_TRUE(healthFirst) << "health was answered only after the apply";
    EXPECT_TRUE(applied.ok) << applied.error.message.toStdString();
    EXPECT_EQ(applied.result.value("outcome").toString(), "applied");
    EXPECT_TRUE(upserted.ok) << upserted.error.message.toStdString();
    // The upsert came after the apply: had it been made first, the apply
    // would have removed its protocol.
    EXPECT_TRUE(controller->Protocols()->NameExists("late"));
    EXPECT_EQ(controller->Protocols()->GetProtocolCount(), configuration.size() + 1);
    EXPECT_EQ(controller->ConfigurationRevision(), 2u);
}

// An upsert's save is written off the main thread too: while it waits on the
// disk (here the active file turned into a pipe that the save must read
// before it replaces the file), a reader is answered, and the upsert is
// answered once the file is written.
TEST_F(ServiceChangeOrderTest, HealthIsAnsweredWhileAnUpsertIsWritten)
{
    const int upserter = ConnectAs(0);
    const int reader = ConnectAs(1002);
    std::atomic_bool done{false};
    ipc::Response first;
    std::thread saving([&] {
        Write(upserter, {"first", "protocol.upsert", {{"name", "first"}, {"protocol", FakeEntry()}}, {}});
        first = Read(upserter);
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 120000));
    saving.join();
    ASSERT_TRUE(first.ok) << first.error.message.toStdString();
    const QByteArray saved = [&] {
        QFile file(paths.ConfigurationFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(saved.isEmpty());
    const QByteArray pipe = QFile::encodeName(paths.ConfigurationFile());
    ASSERT_EQ(::unlink(pipe.constData()), 0);
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);

    done = false;
    bool healthFirst = false;
    ipc::Response health;
    ipc::Response second;
    std::thread clients([&] {
        Write(upserter, {"second", "protocol.upsert", {{"name", "second"}, {"protocol", FakeEntry()}}, {}});
        // The save has opened the pipe to read it once a writer can open it.
        int writer = -1;
        while ((writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) < 0 && !done)
            std::this_thread::yield();
        Write(reader, {"health", "health", {}, {}});
        pollfd answered{reader, POLLIN, 0};
        healthFirst = ::poll(&answered, 1, 30000) == 1;
        ::write(writer, saved.constData(), saved.size());
        ::close(writer);
        health = Read(reader);
        second = Read(upserter);
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); }, 120000);
    done = true;
    clients.join();
    ASSERT_TRUE(finished);

    EXPECT_TRUE(healthFirst) << "health was answered only after the save";
    EXPECT_TRUE(health.ok);
    EXPECT_TRUE(second.ok) << second.error.message.toStdString();
    EXPECT_EQ(controller->ConfigurationRevision(), 2u);
    // The pipe's text was kept as the last good copy, and the new file
    // took its place.
    EXPECT_TRUE(QFileInfo(paths.ConfigurationFile()).isFile());
    const auto written = runtime::ConfigurationStore::ReadFile(paths.ConfigurationFile(), nullptr);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->protocols.contains("second"));
}
