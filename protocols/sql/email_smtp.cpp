// The SMTP dialogue: TLS always, AUTH LOGIN always, blocking waits of at
// most 15 s each.
#include "email_sender.h"

#include <QRegularExpression>
#include <QSslSocket>

#include <memory>

namespace {

const QString kRedacted = QStringLiteral("[REDACTED]");

// A control character in an address would end the SMTP command line or the
// header line it is written into.
bool HasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QString CheckSettings(const EmailSender::Settings& settings, const QString& host, const QString& sender,
                      const QString& login)
{
    if (host.isEmpty())
        return QStringLiteral("SMTP host is empty.");
    if (sender.isEmpty())
        return QStringLiteral("Sender e-mail is empty.");
    if (settings.recipients.isEmpty())
        return QStringLiteral("Recipient list is empty.");
    if (login.isEmpty() || settings.password.isEmpty())
        return QStringLiteral("SMTP authentication credentials are incomplete.");
    if (HasControlCharacter(sender))
        return QStringLiteral("Sender e-mail contains a control character.");
    for (const QString& recipient : settings.recipients) {
        if (HasControlCharacter(recipient.trimmed()))
            return QStringLiteral("Recipient e-mail contains a control character.");
    }
    return {};
}

}  // namespace

bool EmailSender::ReadSmtpResponse(QSslSocket& socket, int& code, QString& text, QString& error) const
{
    code = 0;
    text.clear();
    error.clear();
    static const QRegularExpression finalLine(QStringLiteral("^[0-9]{3} "));
    QByteArray buffer;
    for (;;) {
        if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(kWaitMs)) {
            error = QStringLiteral("Timed out waiting for SMTP response: %1").arg(socket.errorString());
            return false;
        }
        buffer += socket.read(kMaxResponseBytes + 1 - buffer.size());
        if (buffer.size() > kMaxResponseBytes) {
            error = QStringLiteral("SMTP response exceeds %1 bytes.").arg(kMaxResponseBytes);
            return false;
        }
        const QList<QByteArray> lines = buffer.split('\n');
        QByteArray last;
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (!it->trimmed().isEmpty()) {
                last = *it;
                break;
            }
        }
        if (last.size() >= 4 && finalLine.match(QString::fromLatin1(last.left(4))).hasMatch()) {
            code = last.left(3).toInt();
            text = QString::fromUtf8(buffer).trimmed();
            return true;
        }
    }
}

bool EmailSender::SendSmtpCommand(QSslSocket& socket, const QByteArray& command, const QList<int>& accepted_codes,
                                  QString& error, bool secret) const
{
    error.clear();
    const QString shown = secret ? kRedacted : QString::fromUtf8(command);
    if (socket.write(command + "\r\n") < 0 || !socket.waitForBytesWritten(kWaitMs)) {
        error = QStringLiteral("Failed to send SMTP command '%1': %2").arg(shown, socket.errorString());
        return false;
    }
    int code = 0;
    QString reply;
    if (!ReadSmtpResponse(socket, code, reply, error))
        return false;
    if (accepted_codes.contains(code))
        return true;
    error = QStringLiteral("SMTP command '%1' failed with code %2: %3").arg(shown).arg(code).arg(reply);
    return false;
}

bool EmailSender::Send(const Settings& settings, const QString& subject, const QString& body, QString& error) const
{
    Message message;
    message.subject = subject;
    message.plainText = body;
    return Send(settings, message, error);
}

bool EmailSender::Send(const Settings& settings, const Message& message, QString& error) const
{
    error.clear();
    const QString host = settings.host.trimmed();
    const QString sender = settings.sender.trimmed();
    const QString user = settings.user.trimmed();
    const QString login = user.isEmpty() ? sender : user;
    error = CheckSettings(settings, host, sender, login);
    if (!error.isEmpty())
        return false;

    const auto socket = std::make_unique<QSslSocket>();
    const quint16 port = static_cast<quint16>(settings.port);
    const bool implicitTls = settings.port == 465;
    if (implicitTls) {
        socket->connectToHostEncrypted(host, port);
        if (!socket->waitForEncrypted(kWaitMs)) {
            error = QStringLiteral("Could not establish SMTPS connection: %1").arg(socket->errorString());
            return false;
        }
    } else {
        socket->connectToHost(host, port);
        if (!socket->waitForConnected(kWaitMs)) {
            error = QStringLiteral("Could not connect to SMTP server: %1").arg(socket->errorString());
            return false;
        }
    }

    int code = 0;
    QString reply;
    if (!ReadSmtpResponse(*socket, code, reply, error))
        return false;
    if (code != 220) {
        error = QStringLiteral("Unexpected SMTP greeting (%1): %2").arg(code).arg(reply);
        return false;
    }
    if (!SendSmtpCommand(*socket, "EHLO korvane", {250}, error))
        return false;
    if (!implicitTls) {
        if (!SendSmtpCommand(*socket, "STARTTLS", {220}, error))
            return false;
        // Whatever the server sent before the handshake is plain text no
        // one vouches for; it must never be read as a reply.
        socket->readAll();
        socket->startClientEncryption();
        if (!socket->waitForEncrypted(kWaitMs)) {
            error = QStringLiteral("SMTP STARTTLS failed: %1").arg(socket->errorString());
            return false;
        }
        if (!SendSmtpCommand(*socket, "EHLO korvane", {250}, error))
            return false;
    }
    if (!SendSmtpCommand(*socket, "AUTH LOGIN", {334}, error) ||
        !SendSmtpCommand(*socket, login.toUtf8().toBase64(), {334}, error, true) ||
        !SendSmtpCommand(*socket, settings.password.toUtf8().toBase64(), {235}, error, true) ||
        !SendSmtpCommand(*socket, "MAIL FROM:<" + sender.toUtf8() + '>', {250}, error))
        return false;
    for (const QString& recipient : settings.recipients) {
        const QString address = recipient.trimmed();
        if (!address.isEmpty() && !SendSmtpCommand(*socket, "RCPT TO:<" + address.toUtf8() + '>', {250, 251}, error))
            return false;
    }
    if (!SendSmtpCommand(*socket, "DATA", {354}, error))
        return false;
    const QByteArray payload = BuildMessagePayload(sender, settings.recipients, message);
    bool written = socket->write(payload) == payload.size();
    while (written && socket->bytesToWrite() > 0)
        written = socket->waitForBytesWritten(kWaitMs);
    if (!written) {
        error = QStringLiteral("Could not write SMTP DATA payload: %1").arg(socket->errorString());
        return false;
    }
    if (!SendSmtpCommand(*socket, ".", {250}, error))
        return false;
    QString quitError;
    SendSmtpCommand(*socket, "QUIT", {221}, quitError);
    return true;
}
