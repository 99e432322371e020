// The report runner's e-mail step: recipients, SMTP server fallbacks, and
// the status it records, against aiosmtpd.
#include "runner_log.h"
#include "smtp_test_peer.h"
#include "sql_ai_report_runner.h"

#include <gtest/gtest.h>

namespace {

using Settings = QMap<QString, QVariant>;

ProtocolData Data(const Settings& settings)
{
    ProtocolData data;
    data.name = QStringLiteral("Line 1");
    data.customData = settings;
    return data;
}

TEST(ReportEmailSettings, RecipientsAreSplitTrimmedAndKeptOnce)
{
    const QList<std::pair<QString, QStringList>> cases{
        {" a@x.test ;b@x.test,b@x.test\n c@x.test,, ", {"a@x.test", "b@x.test", "c@x.test"}},
        {"A@x.test;a@x.test", {"A@x.test", "a@x.test"}},
        {"a@x.test b@x.test", {"a@x.test b@x.test"}},
        {" ;,\n", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SqlAiReportRunner::ParseRecipients(text), expected) << text.toStdString();
}

TEST(ReportEmailSettings, SmtpServerFallbacks)
{
    struct Case {
        Settings settings;
        QString host;
        int port;
    };
    const QList<Case> cases{
        {{{"AiReportEmailSmtpHost", " mail.x "}, {"AiReportEmailSmtp", "other:2525"}}, "mail.x", 587},
        {{{"AiReportEmailSmtp", " relay.x : 2525 "}, {"AiReportEmailSmtpPort", 587}}, "relay.x", 2525},
        {{{"AiReportEmailSmtp", "relay.x:abc"}, {"AiReportEmailSmtpPort", 25}}, "relay.x", 25},
        {{{"AiReportEmailSmtp", "relay.x"}, {"AiReportEmailSmtpPort", 465}}, "relay.x", 465},
        {{{"AiReportEmailSmtp", "relay.x:"}}, "relay.x:", 587},
        {{{"AiReportEmailSmtp", ":2525"}}, ":2525", 587},
        {{{"AiReportEmailSmtpHost", "h"}, {"AiReportEmailSmtpPort", 70000}}, "h", 587},
        {{{"AiReportEmailSmtpHost", "h"}, {"AiReportEmailSmtpPort", 0}}, "h", 587},
        {{{"AiReportEmailSmtpHost", "h"}, {"AiReportEmailSmtpPort", -5}}, "h", 587},
        {{{"AiReportEmailSmtpHost", "h"}, {"AiReportEmailSmtpPort", "junk"}}, "h", 587},
        {{{"AiReportEmailSmtp", "relay.x:99999999999"}, {"AiReportEmailSmtpPort", 2526}}, "relay.x", 2526},
    };
    for (const Case& c : cases) {
        QString host;
        int port = 0;
        EXPECT_TRUE(SqlAiReportRunner::ResolveSmtpServer(c.settings, host, port));
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port) << c.host.toStdString();
    }
    QString host;
    int port = 0;
    EXPECT_FALSE(SqlAiReportRunner::ResolveSmtpServer({{"AiReportEmailSmtp", "  "}}, host, port));
}

TEST(ReportEmailSettings, SubjectAndPlainMessage)
{
    SqlAiReportRunner runner(QStringLiteral("email-subject"), {}, nullptr);
    runner.UpdateData(Data({{"AiReportActiveName", " Night shift "}, {"AiReportEmailMessageExtra", "  Hello  "}}));
    EXPECT_EQ(runner.ReportSubject(), "AI Report - Night shift (Line 1)");
    const EmailSender::Message message = runner.PlainReportMessage("  alert text \n");
    EXPECT_EQ(message.subject, "AI Report - Night shift (Line 1)");
    EXPECT_EQ(message.plainText, "Hello\n\nalert text");
    EXPECT_TRUE(message.html.isEmpty() && message.inlineParts.isEmpty() && message.attachments.isEmpty());
    runner.UpdateData(Data({}));
    EXPECT_EQ(runner.ReportSubject(), "AI Report - Line 1");
    EXPECT_EQ(runner.PlainReportMessage(" x ").plainText, "x");
}

class ReportEmailDelivery : public SmtpTest::MailPkiSuite {
protected:
    void SetUp() override { log = RunnerLog::Install(); }

    // Runs the cycle's e-mail step and returns what it recorded.
    Settings SendCycle(const Settings& settings, const EmailSender::Message& message)
    {
        Settings recorded;
        SqlAiReportRunner runner(QStringLiteral("email-cycle"), [&](const Settings& updates) {
            for (auto it = updates.begin(); it != updates.end(); ++it)
                recorded.insert(it.key(), it.value());
        }, nullptr);
        runner.UpdateData(Data(settings));
        runner.SendCycleEmail(message, {{"AiReportLastRunUtc", kNow}}, kNow);
        return recorded;
    }

    static Settings Configured(int port, const QString& password)
    {
        return {{"AiReportEmail", SmtpTest::kUser},
                {"AiReportRecipientEmails", "ops@plant.test; lead@plant.test"},
                {"AiReportEmailSmtpHost", "127.0.0.1"},
                {"AiReportEmailSmtpPort", port},
                {"AiReportEmailPassword", password}};
    }

    static inline const QString kNow = QStringLiteral("2024-05-07T13:45:09.000Z");
    std::shared_ptr<RunnerLog> log;
};

TEST_F(ReportEmailDelivery, SentMessageClearsTheErrorsAndAppliesTheWholeStatus)
{
    SmtpTest::SmtpServer server;
    ASSERT_TRUE(server.Start(*pki, "mail"));
    const Settings recorded = SendCycle(Configured(server.port, SmtpTest::kPassword),
                                        EmailSender::Message{"Subject", "Body", {}, {}, {}});
    EXPECT_EQ(recorded.value("AiReportLastEmailUtc"), kNow);
    EXPECT_EQ(recorded.value("AiReportLastRunUtc"), kNow);
    EXPECT_EQ(recorded.value("AiReportLastEmailError"), QString());
    EXPECT_EQ(recorded.value("AiReportIsolationLastError"), QString());
    EXPECT_TRUE(log->Steps().contains(
        QStringLiteral("Sending report e-mail from '%1' to 2 recipient(s).").arg(SmtpTest::kUser)));
    EXPECT_TRUE(log->Steps().contains("Report e-mail step completed successfully."));
    EXPECT_EQ(log->Steps().last(), "Runner cycle completed successfully.");
    ASSERT_TRUE(AuthTest::WaitUntil([&] { return server.Messages().size() == 1; }));
    EXPECT_EQ(server.Messages().first().value("rcptTos").toArray(), QJsonArray({"ops@plant.test", "lead@plant.test"}));
}

TEST_F(ReportEmailDelivery, RefusedLoginIsRecordedWithoutTheSecret)
{
    SmtpTest::SmtpServer server;
    ASSERT_TRUE(server.Start(*pki, "mail"));
    const QString wrong = QStringLiteral("wrong-Pa55");
    const Settings recorded = SendCycle(Configured(server.port, wrong), EmailSender::Message{"S", "B", {}, {}, {}});
    const QString error = recorded.value("AiReportLastEmailError").toString();
    EXPECT_TRUE(error.startsWith("SMTP command '[REDACTED]' failed with code 535")) << error.toStdString();
    EXPECT_EQ(recorded.value("AiReportIsolationLastError"), "Report e-mail send failed. " + error);
    EXPECT_EQ(recorded.value("AiReportLastEmailUtc"), kNow);
    const QString everything = log->Steps().join('\n') + log->Errors().join('\n') + error;
    for (const QByteArray& secret : {wrong.toUtf8(), wrong.toUtf8().toBase64(), QByteArray(SmtpTest::kUser).toBase64()})
        EXPECT_FALSE(everything.contains(QString::fromLatin1(secret)));
    EXPECT_FALSE(log->Steps().contains("Runner cycle completed successfully."));
}

TEST_F(ReportEmailDelivery, SkippedAndHostlessStepsRecordTheirStatus)
{
    Settings noSender = Configured(25, "p");
    noSender.insert("AiReportEmail", " ");
    Settings recorded = SendCycle(noSender, {});
    EXPECT_EQ(recorded.value("AiReportLastEmailUtc"), kNow);
    EXPECT_EQ(recorded.value("AiReportLastEmailError"), QString());
    EXPECT_EQ(recorded.value("AiReportIsolationLastError"), QString());
    EXPECT_TRUE(log->Steps().contains("E-mail step skipped (missing sender or recipients)."));
    EXPECT_TRUE(log->Steps().contains("Report e-mail step completed successfully."));

    Settings noHost = Configured(25, "p");
    noHost.insert("AiReportEmailSmtpHost", "");
    recorded = SendCycle(noHost, {});
    EXPECT_EQ(recorded.value("AiReportLastEmailError"), "SMTP host is empty for report e-mail delivery.");
    EXPECT_EQ(recorded.value("AiReportIsolationLastError"),
              "Report e-mail send failed. SMTP host is empty for report e-mail delivery.");
}

}  // namespace
