#include "log_redactor.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

struct RedactCase {
    const char* name;
    QString input;
    QString expected;
};

void PrintTo(const RedactCase& c, std::ostream* os)
{
    *os << c.input.toStdString();
}

std::vector<RedactCase> RedactCases()
{
    return {
        {"Empty", "", ""},
        {"NoMatch", "Connection refused by 10.0.0.5:502", "Connection refused by 10.0.0.5:502"},
        {"BearerInHeaderMaskedWhole", "Authorization: Bearer abcdefgh12345678", "Authorization: [REDACTED]"},
        {"BearerAlone", "sent Bearer   abc.def-ghi_jkl", "sent Bearer [REDACTED]"},
        {"BearerSevenCharsKept", "Bearer abcdefg", "Bearer abcdefg"},
        {"BasicCredential", "basic dXNlcjpwYXNz", "basic [REDACTED]"},
        {"ProxyAuthorizationLine", "Proxy-Authorization=Digest u=1, r=2\nnext line",
         "Proxy-Authorization=[REDACTED]\nnext line"},
        {"JsonStringSecret", R"({"client_secret": "a\"b", "user": "x"})",
         R"({"client_secret": "[REDACTED]", "user": "x"})"},
        {"JsonNumericPasswordKept", R"({"password": 1234})", R"({"password": 1234})"},
        {"KeyValueKeepsFollowingPair", "db_password=hunter2;timeout=5", "db_password=[REDACTED];timeout=5"},
        {"KeyColonMasksNextWord", "token: expired", "token: [REDACTED]"},
        {"KeyValueQuoted", "x-auth-token='a b c' next", "x-auth-token=[REDACTED] next"},
        {"KeyValueInQuery", "GET /api?apikey=123abc&page=2", "GET /api?apikey=[REDACTED]&page=2"},
        {"OptionValueMasked", "run --password s3cret --verbose", "run --password [REDACTED] --verbose"},
        {"OptionFollowedByOptionKept", "run --password --verbose", "run --password --verbose"},
        {"OptionQuotedValue", R"(--api-key "my key")", R"(--api-key [REDACTED])"},
        {"UrlPassword", "mqtt://operator:s3cr3t@broker.local:1883",
         "mqtt://operator:[REDACTED]@broker.local:1883"},
        {"JsonWebToken", "got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-nat_ure done",
         "got [REDACTED] done"},
        {"SecretApiKeyShape", "key sk-abcdefghijklmnop1234 used", "key [REDACTED] used"},
        {"GithubTokenShape", "ghp_abcdefghijklmnopqrstuvwxyz0123", "[REDACTED]"},
        {"SlackTokenShape", "xoxb-1234567890-abc", "[REDACTED]"},
        {"ShortApiKeyShapeKept", "sk-short", "sk-short"},
        {"UrlPasswordThatIsAKeyName", "postgres://app:password@db:5432/x", "postgres://app:[REDACTED]@db:5432/x"},
    };
}

class RedactTest : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, MasksSecrets)
{
    EXPECT_EQ(LogRedactor::Redact(GetParam().input).toStdString(), GetParam().expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Rules, RedactTest, testing::ValuesIn(RedactCases()),
                         [](const testing::TestParamInfo<RedactCase>& info) { return info.param.name; });

TEST(RedactTest, MaskedTextIsStable)
{
    for (const RedactCase& c : RedactCases())
        EXPECT_EQ(LogRedactor::Redact(c.expected), c.expected) << c.name;
}

TEST(RedactTest, ConcurrentCallersGetTheSameResult)
{
    const QString input = QStringLiteral("Authorization: Bearer abcdefgh12345678 password=x");
    const QString expected = LogRedactor::Redact(input);
    std::atomic<int> mismatches{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(QThread::create([&] {
            for (int n = 0; n < 500; ++n) {
                if (LogRedactor::Redact(input) != expected)
                    ++mismatches;
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(30000));
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
