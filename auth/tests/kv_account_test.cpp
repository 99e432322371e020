// kv_account against the account service stub over TLS: what goes on the
// wire, what lands in the settings file, and what is answered and logged.
#include "account_stub.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace AuthTest;

namespace {

mode_t FileMode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

struct Outcome {
    int exitCode = -1;
    QList<QJsonObject> lines;

    QStringList Signals(const QString& name) const
    {
        QStringList responses;
        for (const QJsonObject& line : lines)
            if (line.value("signal").toString() == name)
                responses << line.value("response").toString();
        return responses;
    }

    // Logged errors as "message|code|details".
    QStringList Logs() const
    {
        QStringList logs;
        for (const QJsonObject& line : lines)
            if (line.contains("log"))
                logs << line.value("log").toString() + "|" + line.value("code").toString() + "|" +
                            line.value("details").toString();
        return logs;
    }

    QJsonValue Result() const
    {
        for (const QJsonObject& line : lines)
            if (line.contains("result"))
                return line.value("result");
        return {};
    }
};

class KvAccountTest : public PkiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settingsPath = dir.filePath("session.ini");
    }

    Outcome Run(const QStringList& command, const QString& baseUrl, bool withCa = true)
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KORVANE_AUTH_BASE_URL", baseUrl);
        // No stray .env of the working directory.
        environment.insert("KORVANE_ENV_FILE", dir.filePath("absent.env"));
        environment.insert("HOME", dir.path());
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(dir.path());
        QStringList arguments{"--settings", settingsPath};
        if (withCa)
            arguments << "--ca" << pki->File("ca.pem");
        program.start(KV_ACCOUNT_PATH, arguments + command);
        Outcome outcome;
        if (!program.waitForFinished(30000))
            return outcome;
        outcome.exitCode = program.exitCode();
        for (const QByteArray& line : program.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                outcome.lines << QJsonDocument::fromJson(line).object();
        return outcome;
    }

    void SaveSession(const QString& refreshToken)
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue("id", "u-1");
        settings.setValue("email", "old@example.com");
        settings.setValue("tokenLifeTime", 60);
        settings.setValue("token", QString::fromLatin1(QByteArray("old-access").toBase64()));
        settings.setValue("refreshToken", QString::fromLatin1(refreshToken.toUtf8().toBase64()));
    }

    QVariant Stored(const QString& key)
    {
        return QSettings(settingsPath, QSettings::IniFormat).value(key);
    }

    QString StoredSecret(const QString& key)
    {
        return QString::fromUtf8(QByteArray::fromBase64(Stored(key).toString().toUtf8()));
    }

    QTemporaryDir dir;
    QString settingsPath;
};

TEST_F(KvAccountTest, SignInPostsTrimmedAddressOnceAndKeepsTheSessionOwnerOnly)
{
    AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password",
                             QJsonArray{Answer({{"session", SessionFields("acc-1", "ref-1", "u-7",
                                                                          "ann@example.com", 3600)}})}}},
                           pki));
    const Outcome outcome = Run({"signin", "  ann@example.com \t", "p@ss word"}, stub.BaseUrl());

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.Signals("SignInResponse"), QStringList{"USER_AUTENTICATED"});
    EXPECT_TRUE(outcome.Logs().isEmpty()) << outcome.Logs().join("\n").toStdString();
    const QList<QJsonObject> requests = stub.Requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value("path").toString(), "/signin/email-password");
    EXPECT_EQ(requests[0].value("headers").toObject().value("content-type").toString(), "application/json");
    const QString body = requests[0].value("body").toString();
    EXPECT_TRUE(body.contains("\n    \"email\": \"ann@example.com\"")) << body.toStdString();
    const QJsonObject posted = QJsonDocument::fromJson(body.toUtf8()).object();
    EXPECT_EQ(posted.value("password").toString(), "p@ss word");

    EXPECT_EQ(Stored("id").toString(), "u-7");
    EXPECT_EQ(Stored("email").toString(), "ann@example.com");
    EXPECT_EQ(Stored("tokenLifeTime").toInt(), 3600);
    EXPECT_EQ(Stored("token").toString(), QString::fromLatin1(QByteArray("acc-1").toBase64()));
    EXPECT_EQ(StoredSecret("refreshToken"), "ref-1");
    EXPECT_EQ(FileMode(settingsPath), 0600);
}

TEST_F(KvAccountTest, SignInFailuresAnswerAfterTheCall)
{
    AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password", QJsonArray{Answer({{"error", "wrong-password"}})}}},
                           pki));

    const Outcome malformed = Run({"signin", "ann@example", "pw"}, stub.BaseUrl());
    EXPECT_EQ(malformed.Signals("SignInResponse"), QStringList{"invalid-email-password"});
    EXPECT_TRUE(stub.Requests().isEmpty());

    const Outcome refused = Run({"signin", "ann@example.com", "pw"}, stub.BaseUrl());
    EXPECT_EQ(refused.Signals("SignInResponse"), QStringList{"wrong-password"});
    EXPECT_FALSE(QFileInfo::exists(settingsPath) && Stored("id").isValid());

    // Without the test CA the handshake fails and the body stays empty.
    const Outcome untrusted = Run({"signin", "ann@example.com", "pw"}, stub.BaseUrl(), false);
    EXPECT_EQ(untrusted.Signals("SignInResponse"), QStringList{"Invalid response from server"});
    ASSERT_EQ(untrusted.Logs().size(), 2) << untrusted.Logs().join("\n").toStdString();
    EXPECT_TRUE(untrusted.Logs()[0].startsWith("Backend request failed|BACKEND_REQUEST_FAILED|/signin/email-password: "));
    EXPECT_EQ(untrusted.Logs()[1], "Error parsing JSON response from backend||");
}

TEST_F(KvAccountTest, PlainHttpIsRefusedUnlessTheServiceIsOnThisMachine)
{
    const Outcome remote = Run({"signin", "ann@example.com", "pw"}, "http://192.0.2.1:8080");
    EXPECT_EQ(remote.Signals("SignInResponse"), QStringList{"insecure-account-service-address"});
    EXPECT_EQ(remote.Logs(),
              QStringList{"Account service address is not https|INSECURE_AUTH_URL|http://192.0.2.1:8080/signin/email-password"});

    SaveSession("ref-0");
    const Outcome restore = Run({"restore"}, "http://192.0.2.1:8080");
    EXPECT_EQ(restore.Result(), QJsonValue(false));
    EXPECT_EQ(restore.Logs().size(), 2);

    AccountStub plain;
    ASSERT_TRUE(plain.Start({{"POST /signin/email-password",
                              QJsonArray{Answer({{"session", SessionFields("a", "r", "u", "e@x.io", 60)}})}}},
                            nullptr));
    const Outcome local = Run({"signin", "ann@example.com", "pw"}, plain.BaseUrl());
    EXPECT_EQ(local.Signals("SignInResponse"), QStringList{"USER_AUTENTICATED"});
}

TEST_F(KvAccountTest, PasswordResetPostsTheAddressAsGiven)
{
    AccountStub stub;
    ASSERT_TRUE(stub.Start({}, pki));
    const Outcome outcome = Run({"reset", " ann@example.com"}, stub.BaseUrl());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.Signals("SignInResponse").isEmpty());
    ASSERT_EQ(stub.Requests().size(), 1);
    EXPECT_EQ(stub.Requests()[0].value("path").toString(), "/user/password/reset");
    const QJsonObject body = QJsonDocument::fromJson(stub.Requests()[0].value("body").toString().toUtf8()).object();
    EXPECT_EQ(body.value("email").toString(), " ann@example.com");
    EXPECT_TRUE(body.value("options").toObject().value("redirectTo").toString().startsWith("https://"));
}

struct RestoreCase {
    const char* label;
    QJsonObject answer;
    bool restored;
    QStringList logs;
};

void PrintTo(const RestoreCase& c, std::ostream* out)
{
    *out << c.label;
}

class KvAccountRestoreTest : public KvAccountTest, public testing::WithParamInterface<RestoreCase> {};

TEST_P(KvAccountRestoreTest, RefreshesTheSavedSession)
{
    const RestoreCase& c = GetParam();
    AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /token", QJsonArray{c.answer}}}, pki));
    SaveSession("ref-0");

    const Outcome outcome = Run({"restore"}, stub.BaseUrl());

    EXPECT_EQ(outcome.Result(), QJsonValue(c.restored));
    EXPECT_EQ(outcome.Signals("SynchronousRequestsFinished").size(), 1);
    EXPECT_EQ(outcome.Logs(), c.logs);
    ASSERT_EQ(stub.Requests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(stub.Requests()[0].value("body").toString().toUtf8())
                  .object()
                  .value("refreshToken")
                  .toString(),
              "ref-0");
    // The refresh token is kept when the answer brings none, and so are the
    // user's id and e-mail when the answer leaves them empty.
    EXPECT_EQ(StoredSecret("refreshToken"), "ref-0");
    EXPECT_EQ(Stored("id").toString(), "u-1");
    EXPECT_EQ(Stored("email").toString(), "old@example.com");
    EXPECT_EQ(StoredSecret("token"), c.restored ? "new-access" : "old-access");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KvAccountRestoreTest,
    testing::Values(
        RestoreCase{"NewTokensWithoutRefreshTokenOrUser",
                    Answer(SessionFields("new-access", QString(), "", "", 300)), true, {}},
        RestoreCase{"ErrorAnswer", Answer({{"error", "refresh-token-expired"}}), false,
                    {"Stored session refresh returned an error|refresh-token-expired|"}},
        RestoreCase{"NotJson", QJsonObject{{"text", "<html>oops</html>"}}, false,
                    {"Failed to refresh stored session|SESSION_REFRESH_FAILED|illegal value"}},
        RestoreCase{"NoAccessToken", Answer({{"refreshToken", "ref-9"}}), false,
                    {"Stored session refresh did not return an access token||"}}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.label); });

TEST_F(KvAccountTest, SignOutLeavesNoKeyAndSendsNothing)
{
    AccountStub stub;
    ASSERT_TRUE(stub.Start({}, pki));
    SaveSession("ref-0");
    QSettings(settingsPath, QSettings::IniFormat).setValue("schema", 1);

    const Outcome outcome = Run({"signout"}, stub.BaseUrl());

    EXPECT_EQ(outcome.Result(), QJsonValue(true));
    EXPECT_TRUE(QSettings(settingsPath, QSettings::IniFormat).allKeys().isEmpty());
    // A restore afterwards has nothing to send.
    EXPECT_EQ(Run({"restore"}, stub.BaseUrl()).Result(), QJsonValue(false));
    EXPECT_TRUE(stub.Requests().isEmpty());
}

}  // namespace
