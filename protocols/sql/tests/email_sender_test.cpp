// The e-mail sender: message bytes read back by Python's e-mail package, and
// the SMTP dialogue against aiosmtpd with STARTTLS and implicit TLS.
#include "email_sender.h"
#include "smtp_test_peer.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using SmtpTest::kPassword;
using SmtpTest::kUser;

QByteArray Decoded(const QJsonObject& part)
{
    return QByteArray::fromBase64(part.value("payload").toString().toLatin1());
}

QByteArray Bytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return bytes;
}

// The report as the cycle assembles it: HTML with two charts, three
// attachments (one of them empty).
EmailSender::Message ReportMessage()
{
    EmailSender::Message message;
    message.subject = QStringLiteral("[Keep watching] AI Report - Line 1");
    message.plainText = QStringLiteral("Verdict\n.hidden line\r\nend");
    message.html = QStringLiteral("<p>Charts</p><img src=\"cid:timeline\"><img src=\"cid:signal_1\">");
    message.inlineParts = {{"timeline.png", "image/png", Bytes(5000, 1), "timeline"},
                           {"signal_1.png", "image/png", Bytes(77, 2), "signal_1"}};
    message.attachments = {{"report.pdf", "application/pdf", Bytes(20000, 3), {}},
                           {"analysis.json", "application/json", QByteArray("{\"a\": 1}\n.\n"), {}},
                           {"technical-report.md", "text/markdown", QByteArray(), {}}};
    return message;
}

void ExpectReportTree(const QJsonObject& parsed, const EmailSender::Message& message)
{
    const QJsonArray parts = parsed.value("parts").toArray();
    EXPECT_TRUE(parsed.value("defects").toArray().isEmpty()) << QJsonDocument(parsed).toJson().constData();
    QStringList types;
    for (const QJsonValue& part : parts)
        types << part.toObject().value("type").toString();
    EXPECT_EQ(types, QStringList({"multipart/mixed", "multipart/related", "multipart/alternative", "text/plain",
                                  "text/html", "image/png", "image/png", "application/pdf", "application/json",
                                  "text/markdown"}));
    ASSERT_EQ(parts.size(), 10);
    const QString mix = parts[0].toObject().value("boundary").toString();
    const QString rel = parts[1].toObject().value("boundary").toString();
    const QString alt = parts[2].toObject().value("boundary").toString();
    EXPECT_TRUE(mix.startsWith("=_korvane_mix_"));
    EXPECT_TRUE(rel.startsWith("=_korvane_rel_"));
    EXPECT_TRUE(alt.startsWith("=_korvane_alt_"));
    EXPECT_EQ(QSet<QString>({mix, rel, alt}).size(), 3);

    EXPECT_EQ(QString::fromUtf8(Decoded(parts[3].toObject())), message.plainText);
    const QString html = QString::fromUtf8(Decoded(parts[4].toObject()));
    EXPECT_EQ(html, message.html);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject part = parts[5 + i].toObject();
        const EmailSender::Part& sent = message.inlineParts[i];
        EXPECT_EQ(part.value("disposition"), "inline");
        EXPECT_EQ(part.value("contentId"), "<" + sent.contentId + ">");
        EXPECT_TRUE(html.contains("cid:" + sent.contentId));
        EXPECT_EQ(Decoded(part), sent.data);
    }
    for (int i = 0; i < 3; ++i) {
        const QJsonObject part = parts[7 + i].toObject();
        EXPECT_EQ(part.value("disposition"), "attachment");
        EXPECT_EQ(part.value("filename"), message.attachments[i].fileName);
        EXPECT_EQ(Decoded(part), message.attachments[i].data) << i;
    }
}

QString Subject(const QString& subject)
{
    EmailSender::Message message;
    message.subject = subject;
    const QByteArray payload = EmailSender::BuildMessagePayload("a@b.test", {"c@d.test"}, message);
    const qsizetype start = payload.indexOf("Subject: ") + 9;
    return QString::fromLatin1(payload.mid(start, payload.indexOf("\r\nMIME-Version") - start));
}

TEST(EmailMessagePayload, ReportTreeWithInlineChartsAndAttachments)
{
    const EmailSender::Message message = ReportMessage();
    const QByteArray payload = EmailSender::BuildMessagePayload("reports@plant.test", {"a@x.test", "b@x.test"}, message);
    EXPECT_TRUE(payload.endsWith("\r\n"));
    EXPECT_TRUE(payload.startsWith("Date: "));
    EXPECT_TRUE(payload.contains("\r\nFrom: <reports@plant.test>\r\nTo: a@x.test, b@x.test\r\n"));
    EXPECT_TRUE(payload.contains("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_korvane_mix_"));
    // An empty attachment: its headers, the empty line, no Base64 line.
    EXPECT_TRUE(payload.contains("filename=\"technical-report.md\"\r\n\r\n--=_korvane_mix_"));
    ExpectReportTree(SmtpTest::ParseMail(payload), message);
}

TEST(EmailMessagePayload, TreeShapesFollowWhatTheMessageHolds)
{
    const EmailSender::Part file{"f.bin", "application/octet-stream", "xyz", "c1"};
    struct Case {
        const char* name;
        QString html;
        QList<EmailSender::Part> inlineParts;
        QList<EmailSender::Part> attachments;
        QStringList types;
    };
    const QList<Case> cases{
        {"text only", {}, {}, {}, {"text/plain"}},
        {"text and inline parts: simple form", {}, {file}, {}, {"text/plain"}},
        {"text and html", "<p>x</p>", {}, {}, {"multipart/alternative", "text/plain", "text/html"}},
        {"text and attachment", {}, {}, {file}, {"multipart/mixed", "text/plain", "application/octet-stream"}},
        {"text, inline, attachment", {}, {file}, {file},
         {"multipart/mixed", "multipart/related", "text/plain", "application/octet-stream",
          "application/octet-stream"}},
        {"html and attachment", "<p>x</p>", {}, {file},
         {"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "application/octet-stream"}},
    };
    for (const Case& c : cases) {
        const EmailSender::Message message{"s", "body", c.html, c.inlineParts, c.attachments};
        const QByteArray payload = EmailSender::BuildMessagePayload("a@b.test", {"c@d.test"}, message);
        QStringList types;
        for (const QJsonValue& part : SmtpTest::ParseMail(payload).value("parts").toArray())
            types << part.toObject().value("type").toString();
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(payload.contains("8bit"), c.types.size() == 1) << c.name;
    }
}

TEST(EmailMessagePayload, SimpleFormNormalisesLineEndsAndDotStuffs)
{
    EmailSender::Message message;
    message.subject = "s";
    message.plainText = QStringLiteral(".first\rsecond\nthird\r\n..fourth\n.");
    message.inlineParts = {{"x.png", "image/png", "PNGDATA", "x"}};
    const QByteArray payload = EmailSender::BuildMessagePayload("a@b.test", {"c@d.test"}, message);
    EXPECT_TRUE(payload.endsWith("\r\n\r\n..first\r\nsecond\r\nthird\r\n...fourth\r\n..\r\n"));
    EXPECT_FALSE(payload.contains("UE5HREFUQQ"));  // the inline part's Base64
    EXPECT_TRUE(payload.contains("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n"));

    message.plainText = QStringLiteral("ends without line end");
    EXPECT_TRUE(EmailSender::BuildMessagePayload("a@b.test", {"c@d.test"}, message).endsWith("line end\r\n"));
}

TEST(EmailMessagePayload, SubjectEncodingAndFolding)
{
    const QString ascii(200, QLatin1Char('a'));
    EXPECT_EQ(Subject(ascii), ascii);
    EXPECT_EQ(Subject("  one\rtwo\nthree  "), "one two three");
    EXPECT_EQ(Subject(QString()), QString());
    EXPECT_EQ(Subject(QStringLiteral("Relatório")), "=?UTF-8?B?" + QStringLiteral("Relatório").toUtf8().toBase64() + "?=");

    // 44 ASCII bytes, then a four-byte character: it moves whole into the
    // second word.
    const QString pair = QString(44, QLatin1Char('x')) + QStringLiteral("é") + QStringLiteral("\U0001F600") + "z";
    const QString folded = Subject(pair);
    const QStringList words = folded.split("\r\n ");
    ASSERT_EQ(words.size(), 2) << folded.toStdString();
    EXPECT_EQ(QByteArray::fromBase64(words[0].mid(10, words[0].size() - 12).toLatin1()),
              (QString(44, QLatin1Char('x'))).toUtf8() + "");
    QByteArray joined;
    for (const QString& word : words) {
        ASSERT_TRUE(word.startsWith("=?UTF-8?B?") && word.endsWith("?="));
        const QByteArray text = QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
        EXPECT_LE(text.size(), 45);
        EXPECT_TRUE(QString::fromUtf8(text).toUtf8() == text) << "code point split";
        joined += text;
    }
    EXPECT_EQ(QString::fromUtf8(joined), pair);

    // A long accented subject: several words, each whole code points.
    const QString long_subject = QString(60, QChar(0x00e9));
    EXPECT_EQ(SmtpTest::ParseMail(EmailSender::BuildMessagePayload(
                                      "a@b.test", {"c@d.test"}, EmailSender::Message{long_subject, "x", {}, {}, {}}))
                  .value("subject")
                  .toString(),
              long_subject);
    EXPECT_EQ(Subject(long_subject).count("=?UTF-8?B?"), 3);
}

TEST(EmailMessagePayload, PartHeaderValuesCannotStartHeadersOfTheirOwn)
{
    EmailSender::Message message;
    message.plainText = "x";
    message.html = "<img src=\"cid:a\">";
    message.inlineParts = {{"a\r\nBcc: victim@x.test.png", "image/png", "P", "a>\r\nX-Injected: 1"}};
    message.attachments = {{"q\"uote\\d.txt", "text/plain\nX-Other: 2", "T", {}}};
    const QByteArray payload = EmailSender::BuildMessagePayload("a@b.test", {"c@d.test"}, message);
    EXPECT_FALSE(payload.contains("\r\nBcc:"));
    EXPECT_FALSE(payload.contains("\r\nX-Injected:"));
    EXPECT_FALSE(payload.contains("\nX-Other:"));
    const QJsonObject parsed = SmtpTest::ParseMail(payload);
    const QJsonArray parts = parsed.value("parts").toArray();
    ASSERT_EQ(parts.size(), 7);
    EXPECT_EQ(parts[6].toObject().value("filename"), "q\"uote\\d.txt");
    EXPECT_EQ(Decoded(parts[6].toObject()), "T");
}

class SmtpDelivery : public SmtpTest::MailPkiSuite {
protected:
    static EmailSender::Settings Settings(const QString& host, int port)
    {
        return {host, port, QString(), kPassword, QStringLiteral(" %1 ").arg(kUser), {"ops@plant.test"}};
    }

    // No error text may carry the password or a login line.
    static void ExpectNoSecret(const QString& error)
    {
        for (const QByteArray& secret : {QByteArray(kPassword), QByteArray(kPassword).toBase64(),
                                         QByteArray(kUser).toBase64(), QByteArray("wrong-password").toBase64()})
            EXPECT_FALSE(error.contains(QString::fromLatin1(secret))) << error.toStdString();
    }

};

TEST_F(SmtpDelivery, StartTlsDeliversTheReportToEveryRecipient)
{
    SmtpTest::SmtpServer server;
    ASSERT_TRUE(server.Start(*pki, "mail", {"--forward", "far@else.test"}));
    EmailSender::Settings settings = Settings("localhost", server.port);
    settings.recipients = {" ops@plant.test ", "  ", "far@else.test"};
    QString error = "stale";
    ASSERT_TRUE(EmailSender().Send(settings, ReportMessage(), error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(AuthTest::WaitUntil([&] { return server.Messages().size() == 1; }));
    const QJsonObject received = server.Messages().first();
    EXPECT_EQ(received.value("mailFrom").toString(), kUser);
    EXPECT_EQ(received.value("rcptTos").toArray(), QJsonArray({"ops@plant.test", "far@else.test"}));
    EXPECT_EQ(received.value("login").toString(), kUser);  // the sender logs in when the user is empty
    ExpectReportTree(SmtpTest::ParseMail(QByteArray::fromBase64(received.value("data").toString().toLatin1())),
                     ReportMessage());
}

TEST_F(SmtpDelivery, PlainTextBodyArrivesUnstuffed)
{
    SmtpTest::SmtpServer server;
    ASSERT_TRUE(server.Start(*pki, "mail"));
    QString error;
    ASSERT_TRUE(EmailSender().Send(Settings("127.0.0.1", server.port), QStringLiteral("Déjà vu"),
                                   QStringLiteral(".\n..two\nlast"), error))
        << error.toStdString();
    ASSERT_TRUE(AuthTest::WaitUntil([&] { return server.Messages().size() == 1; }));
    const QByteArray raw = QByteArray::fromBase64(server.Messages().first().value("data").toString().toLatin1());
    EXPECT_TRUE(raw.endsWith("\r\n\r\n.\r\n..two\r\nlast\r\n")) << raw.constData();
    EXPECT_EQ(SmtpTest::ParseMail(raw).value("subject"), QStringLiteral("Déjà vu"));
}

TEST_F(SmtpDelivery, FailuresNameTheStepAndNeverTheSecret)
{
    struct Case {
        const char* name;
        QString certificate;
        QStringList options;
        QString host;
        QString password;
        QString recipient;
        QString expectedStart;
    };
    const QList<Case> cases{
        {"wrong password", "mail", {}, "127.0.0.1", "wrong-password", "ops@plant.test",
         "SMTP command '[REDACTED]' failed with code 535: "},
        {"untrusted certificate", "untrusted", {}, "127.0.0.1", kPassword, "ops@plant.test", "SMTP STARTTLS failed: "},
        {"wrong host name", "elsewhere", {}, "127.0.0.1", kPassword, "ops@plant.test", "SMTP STARTTLS failed: "},
        {"no STARTTLS", "mail", {"--mode", "plain"}, "127.0.0.1", kPassword, "ops@plant.test",
         "SMTP command 'STARTTLS' failed with code 454: "},
        {"refused recipient", "mail", {"--refuse", "gone@plant.test"}, "127.0.0.1", kPassword, "gone@plant.test",
         "SMTP command 'RCPT TO:<gone@plant.test>' failed with code 550: "},
    };
    for (const Case& c : cases) {
        SmtpTest::SmtpServer server;
        ASSERT_TRUE(server.Start(*pki, c.certificate, c.options)) << c.name;
        EmailSender::Settings settings = Settings(c.host, server.port);
        settings.password = c.password;
        settings.recipients = {"ops@plant.test", c.recipient};
        QString error;
        EXPECT_FALSE(EmailSender().Send(settings, ReportMessage(), error)) << c.name;
        EXPECT_TRUE(error.startsWith(c.expectedStart)) << c.name << ": " << error.toStdString();
        ExpectNoSecret(error);
        EXPECT_TRUE(server.Messages().isEmpty()) << c.name;
    }
}

TEST_F(SmtpDelivery, SettingsAreCheckedBeforeConnecting)
{
    // Nothing listens on port 9: any connection attempt would fail otherwise.
    struct Case {
        const char* name;
        EmailSender::Settings settings;
        QString expected;
    };
    const QList<Case> cases{
        {"host", {"  ", 9, "u", "p", "a@b.test", {"c@d.test"}}, "SMTP host is empty."},
        {"sender", {"127.0.0.1", 9, "u", "p", " ", {"c@d.test"}}, "Sender e-mail is empty."},
        {"recipients", {"127.0.0.1", 9, "u", "p", "a@b.test", {}}, "Recipient list is empty."},
        {"password", {"127.0.0.1", 9, "u", "", "a@b.test", {"c@d.test"}},
         "SMTP authentication credentials are incomplete."},
        {"sender with a line break", {"127.0.0.1", 9, "u", "p", "a@b.test>\r\nRCPT TO:<x@y.test", {"c@d.test"}},
         "Sender e-mail contains a control character."},
        {"recipient with a line break", {"127.0.0.1", 9, "u", "p", "a@b.test", {"c@d.test\nDATA"}},
         "Recipient e-mail contains a control character."},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(EmailSender().Send(c.settings, EmailSender::Message{}, error)) << c.name;
        EXPECT_EQ(error, c.expected) << c.name;
    }
    QString error;
    EXPECT_FALSE(EmailSender().Send({"127.0.0.1", 9, "u", "p", "a@b.test", {"c@d.test"}}, EmailSender::Message{}, error));
    EXPECT_TRUE(error.startsWith("Could not connect to SMTP server: ")) << error.toStdString();
}

TEST_F(SmtpDelivery, SilentGreetingTimesOut)
{
    SmtpTest::SmtpServer server;
    ASSERT_TRUE(server.Start(*pki, "mail", {"--mode", "silent"}));
    QString error;
    EXPECT_FALSE(EmailSender().Send(Settings("127.0.0.1", server.port), ReportMessage(), error));
    EXPECT_TRUE(error.startsWith("Timed out waiting for SMTP response: ")) << error.toStdString();
}

// Implicit TLS belongs to port 465, which needs a network namespace of the
// test's own: the case runs again inside one.
TEST_F(SmtpDelivery, ImplicitTlsOnPort465)
{
    if (qEnvironmentVariableIsEmpty("KV_SMTP_IN_NAMESPACE")) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KV_SMTP_IN_NAMESPACE", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare", {"--net", "--map-root-user", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"",
                                QCoreApplication::applicationFilePath(),
                                "--gtest_filter=SmtpDelivery.ImplicitTlsOnPort465"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        return;
    }
    {
        SmtpTest::SmtpServer server;
        ASSERT_TRUE(server.Start(*pki, "mail", {"--mode", "implicit", "--port", "465"}));
        ASSERT_EQ(server.port, 465);
        QString error;
        ASSERT_TRUE(EmailSender().Send(Settings("localhost", 465), ReportMessage(), error)) << error.toStdString();
        ASSERT_TRUE(AuthTest::WaitUntil([&] { return server.Messages().size() == 1; }));
        ExpectReportTree(
            SmtpTest::ParseMail(QByteArray::fromBase64(server.Messages().first().value("data").toString().toLatin1())),
            ReportMessage());
    }
    SmtpTest::SmtpServer untrusted;
    ASSERT_TRUE(untrusted.Start(*pki, "untrusted", {"--mode", "implicit", "--port", "465"}));
    QString error;
    EXPECT_FALSE(EmailSender().Send(Settings("127.0.0.1", 465), ReportMessage(), error));
    EXPECT_TRUE(error.startsWith("Could not establish SMTPS connection: ")) << error.toStdString();
    ExpectNoSecret(error);
}

}  // namespace
