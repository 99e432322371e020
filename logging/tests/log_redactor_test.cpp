#include "log_redactor.h"

#include <QRegularExpression>
#include <QStringList>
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
        {"KeyNamesIgnoreCase", "DB_PASSWORD=x AUTHORIZATION: y", "DB_PASSWORD=[REDACTED] AUTHORIZATION: [REDACTED]"},
        {"SchemeIgnoresCase", "BEARER abcdefgh1", "BEARER [REDACTED]"},
        {"UnicodeCaseFoldingOfKeyNames", QString::fromUtf8("to\u212Aen=a x_\u017Fecret=b"),
         QString::fromUtf8("to\u212Aen=[REDACTED] x_\u017Fecret=[REDACTED]")},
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

namespace {

// The rules exactly as written, applied without any shortcut: the oracle
// for texts composed at random from fragments that the rules react to.
QString RedactByPatternsAlone(QString text)
{
    const QString keys = QStringLiteral(
        "pass(?:word|wd|phrase)?|pwd|secret|token|api[-_]?key|apikey|auth(?:orization)?|credential|"
        "private[-_]?key|access[-_]?key|client[-_]?secret|connection[-_]?string|conn[-_]?str");
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    static const QList<std::pair<QRegularExpression, QString>> rules{
        {QRegularExpression(R"re(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{8,})re", ci), R"re(\1 [REDACTED])re"},
        {QRegularExpression(R"re((\b(?:Proxy-)?Authorization\s*[:=]\s*+)(?!\[REDACTED\])[^\r\n]+)re", ci),
         R"re(\1[REDACTED])re"},
        {QRegularExpression(QString(R"re(("[^"]*(?:%1)[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")re").arg(keys), ci),
         R"re(\1"[REDACTED]")re"},
        {QRegularExpression(
             QString(R"re(\b([A-Za-z0-9_.-]*(?:%1)[A-Za-z0-9_.-]*\s*[=:]\s*+)(?!\[REDACTED\])("[^"]*"|'[^']*'|[^\s,;&"'}\]]+))re")
                 .arg(keys),
             ci),
         R"re(\1[REDACTED])re"},
        {QRegularExpression(
             QString(R"re((--[A-Za-z0-9-]*(?:%1)[A-Za-z0-9-]*\s++)(?!-|\[REDACTED\])("[^"]*"|'[^']*'|\S+))re").arg(keys),
             ci),
         R"re(\1[REDACTED])re"},
        {QRegularExpression(R"re(([A-Za-z][A-Za-z0-9+.-]*://[^\s:/@]+:)[^\s@/]+(@))re"), R"re(\1[REDACTED]\2)re"},
        {QRegularExpression(R"re(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re"), "[REDACTED]"},
        {QRegularExpression(
             R"re(\b(?:[spr]k-[A-Za-z0-9_-]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|xox[abprs]-[A-Za-z0-9-]{10,}))re"),
         "[REDACTED]"},
    };
    for (const auto& [pattern, replacement] : rules)
        text.replace(pattern, replacement);
    return text;
}

TEST(RedactTest, SameAsThePatternsAloneOnComposedTexts)
{
    const QStringList fragments{
        "Bearer", "BASIC", "Authorization:", "proxy-authorization=", "\"", "\"Client_Secret\"", ": ", "=", "'",
        "--", "--API-KEY", "Pass", "pWd", "TOKEN", "conn_str", "Private-Key", "accesskey", "credential", "auth",
        "mqtt://", "user:", "p4ss", "@host", "eyJhbGciOi", ".", "eyJzdWIiOi", "sk-", "ghp_", "xoxb-",
        "abcdefghijklmnopqrstuvwxyz0123", "12345678", "\\\"", " ", "  ", "\n", ";", "&", ",", "}", "]", "-",
        "[REDACTED]", QString::fromUtf8("\u212A"), QString::fromUtf8("\u017F"), "x_", "value"};
    int changed = 0;
    quint32 state = 12345;
    auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (int n = 0; n < 3000; ++n) {
        QString text;
        const int parts = 1 + next() % 12;
        for (int i = 0; i < parts; ++i)
            text += fragments[next() % fragments.size()];
        const QString expected = RedactByPatternsAlone(text);
        ASSERT_EQ(LogRedactor::Redact(text).toStdString(), expected.toStdString()) << "input: " << text.toStdString();
        changed += expected != text;
    }
    EXPECT_GT(changed, 300) << "the composed texts must exercise the rules";
}

}  // namespace
