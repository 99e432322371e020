// The account session in process, against the account service stub over TLS:
// token timer, refresh failures, answers that cross, synchronous time-outs,
// trust changes and sign-out.
#include "account_stub.h"
#include "auth_handler.h"
#include "log_capture.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <climits>

using namespace AuthTest;

namespace {

class AuthHandlerTest : public PkiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        LogCapture::Clear();
        trust = QSslCertificate::fromPath(pki->File("ca.pem"));
        ASSERT_EQ(trust.size(), 1);
        AuthHandlerOptions options;
        options.settings = std::make_unique<QSettings>(dir.filePath("session.ini"), QSettings::IniFormat);
        options.caCertificates = [this] { return trust; };
        handler = std::make_unique<AuthHandler>(std::move(options));
        timer = handler->findChild<QTimer*>("tokenLifeTimeTimer");
        ASSERT_NE(timer, nullptr);
    }

    void TearDown() override { qunsetenv("KORVANE_AUTH_BASE_URL"); }

    void StartStub(const QJsonObject& routes)
    {
        ASSERT_TRUE(stub.Start(routes, pki));
        qputenv("KORVANE_AUTH_BASE_URL", stub.BaseUrl().toUtf8());
    }

    void SaveSession()
    {
        QSettings* settings = handler->GetUserSavedSettings();
        settings->setValue("id", "u-1");
        settings->setValue("email", "ann@example.com");
        settings->setValue("tokenLifeTime", 3600);
        handler->WriteSecret("token", "acc-0");
        handler->WriteSecret("refreshToken", "ref-0");
        settings->sync();
    }

    int TokenRequests()
    {
        int count = 0;
        for (const QJsonObject& request : stub.Requests())
            count += request.value("path").toString() == "/token" ? 1 : 0;
        return count;
    }

    bool WaitForRetryArmed()
    {
        return WaitUntil([&] { return timer->isActive() && timer->interval() == 30000; });
    }

    QTemporaryDir dir;
    QList<QSslCertificate> trust;
    std::unique_ptr<AuthHandler> handler;
    QTimer* timer = nullptr;
    AccountStub stub;
};

TEST_F(AuthHandlerTest, TokenTimerFiresAMarginBeforeExpiry)
{
    const struct {
        QVariant lifetime;
        int expectedMs;  // 0: nothing armed
    } cases[] = {
        {1, 1000},         {5, 4000},          {9, 8000},
        {10, 9000},        {300, 270000},      {700, 640000},
        {3600, 3540000},   {0, 0},             {QVariant(), 0},
        {-5, 0},           {3000000, INT_MAX}, {QVariant(qint64(9223372036854775807LL)), INT_MAX},
    };
    for (const auto& c : cases) {
        handler->StopTokenLifeTimeCheck();
        QSettings* settings = handler->GetUserSavedSettings();
        if (c.lifetime.isValid())
            settings->setValue("tokenLifeTime", c.lifetime);
        else
            settings->remove("tokenLifeTime");
        handler->StartTokenLifeTimeCheck();
        const std::string label = c.lifetime.toString().toStdString();
        EXPECT_EQ(timer->isActive(), c.expectedMs != 0) << label;
        if (c.expectedMs != 0)
            EXPECT_EQ(timer->interval(), c.expectedMs) << label;
    }
}

TEST_F(AuthHandlerTest, ThirdFailedRefreshSignsOutButKeepsTheSession)
{
    StartStub({{"POST /token", QJsonArray{Answer({{"error", "expired"}})}}});
    SaveSession();
    QSignalSpy signOut(handler.get(), &AuthHandler::SignOutUser);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        handler->GetNewAccessToken();
        ASSERT_TRUE(WaitForRetryArmed()) << attempt;
        EXPECT_EQ(TokenRequests(), attempt);
        timer->stop();
    }
    EXPECT_TRUE(signOut.isEmpty());
    handler->GetNewAccessToken();
    ASSERT_TRUE(WaitUntil([&] { return signOut.size() == 1; }));
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(handler->HasSavedSession());
    EXPECT_EQ(handler->GetAccessToken(), "acc-0");
    const QJsonObject posted =
        QJsonDocument::fromJson(stub.Requests().first().value("body").toString().toUtf8()).object();
    EXPECT_EQ(posted.value("refreshToken").toString(), "ref-0");
}

TEST_F(AuthHandlerTest, SignInAnswerDuringARefreshReachesTheUser)
{
    StartStub({{"POST /token", QJsonArray{Answer({{"error", "expired"}}, 0.5)}},
               {"POST /signin/email-password",
                QJsonArray{Answer({{"session", SessionFields("acc-1", "ref-1", "u-2", "bo@example.com", 3600)}})}}});
    SaveSession();
    QSignalSpy responses(handler.get(), &AuthHandler::SignInResponse);

    handler->GetNewAccessToken();
    handler->GetNewAccessToken();  // one refresh at a time
    handler->SignUserIn("bo@example.com", "pw");

    ASSERT_TRUE(WaitUntil([&] { return responses.size() == 1; }));
    EXPECT_EQ(responses.first().first().toString(), "USER_AUTENTICATED");
    EXPECT_EQ(timer->interval(), 3540000);
    // The late refusal still counts as a refresh failure, not as a sign-in answer.
    ASSERT_TRUE(WaitForRetryArmed());
    EXPECT_EQ(responses.size(), 1);
    EXPECT_EQ(TokenRequests(), 1);
    EXPECT_EQ(handler->GetUserId(), "u-2");
}

TEST_F(AuthHandlerTest, SignInAnswersThatEndTheAttempt)
{
    StartStub({{"POST /signin/email-password",
                QJsonArray{Answer({{"session", SessionFields("", "ref-1", "u-2", "bo@example.com", 60)}}),
                           Answer({}, 2)}}});
    SaveSession();
    QSignalSpy responses(handler.get(), &AuthHandler::SignInResponse);

    // A malformed address is refused after the call has returned.
    handler->SignUserIn(" bo@example ", "pw");
    EXPECT_TRUE(responses.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return responses.size() == 1; }));
    EXPECT_EQ(responses[0].first().toString(), "invalid-email-password");
    EXPECT_TRUE(stub.Requests().isEmpty());

    // A session without an access token forgets the saved one.
    handler->SignUserIn("bo@example.com", "pw");
    ASSERT_TRUE(WaitUntil([&] { return responses.size() == 2; }));
    EXPECT_NE(responses[1].first().toString(), "USER_AUTENTICATED");
    EXPECT_TRUE(handler->GetUserSavedSettings()->allKeys().isEmpty());

    // A cancelled sign-in answers late, without a backend failure logged.
    handler->SignUserIn("bo@example.com", "pw");
    ASSERT_TRUE(stub.WaitForRequests(2));
    handler->CancelSignIn();
    ASSERT_TRUE(WaitUntil([&] { return responses.size() == 3; }));
    EXPECT_EQ(responses[2].first().toString(), "Invalid response from server");
    EXPECT_EQ(LogCapture::CountErrorsContaining("Backend request failed"), 0);
    EXPECT_EQ(LogCapture::CountErrorsContaining("Error parsing JSON response from backend"), 1);

    // An address that does not resolve is named, not taken for a bad answer.
    qputenv("KORVANE_AUTH_BASE_URL", "https://account.invalid");
    handler->SignUserIn("bo@example.com", "pw");
    ASSERT_TRUE(WaitUntil([&] { return responses.size() == 4; }, 20000));
    EXPECT_EQ(responses[3].first().toString(), "Cannot resolve the account service's address account.invalid");
}

TEST_F(AuthHandlerTest, SynchronousRequestGivesUpAfterItsTimeout)
{
    StartStub({{"POST /token", QJsonArray{Answer({}, 3)}}});
    QSignalSpy finished(handler.get(), &AuthHandler::SynchronousRequestsFinished);
    QString error = "untouched";
    int status = -1;
    const QJsonDocument answer = handler->ExecuteJsonRequestSync(
        "POST", stub.BaseUrl() + "/token", QJsonDocument(QJsonObject{{"refreshToken", "r"}}), &error, "tok", 300,
        &status);
    EXPECT_TRUE(answer.isNull());
    EXPECT_EQ(error, "Synchronous request timed out");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(handler->InSynchronousRequest());
    ASSERT_TRUE(stub.WaitForRequests(1));
    EXPECT_EQ(stub.Requests()[0].value("headers").toObject().value("authorization").toString(), "Bearer tok");
}

TEST_F(AuthHandlerTest, ChangedTrustClearsTheConnectionCache)
{
    StartStub({});
    int handshakes = 0;
    QObject::connect(handler->findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::encrypted,
                     [&](QNetworkReply*) { ++handshakes; });
    const auto get = [&] {
        QString error;
        const bool ok = !handler->ExecuteJsonRequestSync("GET", stub.BaseUrl() + "/ping", {}, &error).isNull();
        EXPECT_TRUE(ok) << error.toStdString();
    };

    get();
    get();
    EXPECT_EQ(handshakes, 1);
    trust += QSslCertificate::fromPath(pki->File("other-ca.pem"));
    get();
    get();
    EXPECT_EQ(handshakes, 2);
}

TEST_F(AuthHandlerTest, SignOutForgetsEverythingAndDropsALateRefreshAnswer)
{
    StartStub({{"POST /token", QJsonArray{Answer(SessionFields("acc-9", "ref-9", "u-1", "a@b.cd", 60), 0.3)}}});
    SaveSession();
    handler->GetNewAccessToken();
    ASSERT_TRUE(stub.WaitForRequests(1));

    handler->ClearLocalSessionData();
    WaitUntil([] { return false; }, 1000);  // longer than the answer's delay

    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(handler->HasSavedSession());
    EXPECT_TRUE(QSettings(dir.filePath("session.ini"), QSettings::IniFormat).allKeys().isEmpty());
    EXPECT_FALSE(handler->RestoreSavedSession());
    EXPECT_EQ(stub.Requests().size(), 1);
}

TEST_F(AuthHandlerTest, RefreshToARemotePlainAddressIsNotSent)
{
    qputenv("KORVANE_AUTH_BASE_URL", "http://192.0.2.1");
    SaveSession();
    handler->GetNewAccessToken();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 30000);
    EXPECT_EQ(LogCapture::CountErrorsContaining("Account service address is not https (http://192.0.2.1/token)"), 1);
}

}  // namespace

// Why a restore failed is kept for the window to say, as the log says it,
// until a restore succeeds or the session is forgotten.
TEST_F(AuthHandlerTest, ARestoreFailureKeepsItsReasonUntilARestoreSucceeds)
{
    StartStub({{"POST /token", QJsonArray{Answer({{"error", "refresh-token-revoked"}}),
                                          Answer({{"session", QJsonObject{}}}),
                                          Answer(SessionFields("acc-1", "ref-1", "u-1", "a@b.cd", 60)),
                                          Answer({{"error", "refresh-token-revoked"}})}}});
    SaveSession();
    EXPECT_FALSE(handler->RestoreSavedSession());
    EXPECT_EQ(handler->RestoreFailure(), "refresh-token-revoked");
    EXPECT_FALSE(handler->RestoreSavedSession());
    EXPECT_EQ(handler->RestoreFailure(), "Stored session refresh did not return an access token");
    EXPECT_TRUE(handler->RestoreSavedSession());
    EXPECT_EQ(handler->RestoreFailure(), "");
    EXPECT_FALSE(handler->RestoreSavedSession());
    handler->ClearLocalSessionData();
    EXPECT_EQ(handler->RestoreFailure(), "");
}
