#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QSslSocket;

// Delivers one e-mail through an SMTP server: always encrypted (implicit TLS
// on port 465, STARTTLS on any other port) and always logged in with AUTH
// LOGIN. Every call is synchronous and self-contained; the sender keeps no
// state, so calls on different threads share nothing.
class EmailSender {
public:
    struct Settings {
        QString host;
        int port = 587;
        QString user;      // empty: the sender address logs in
        QString password;  // used unchanged
        QString sender;
        QStringList recipients;
    };

    // One file of a message; the content id matters for inline parts only.
    struct Part {
        QString fileName;
        QString mimeType;
        QByteArray data;
        QString contentId;
    };

    struct Message {
        QString subject;
        QString plainText;
        QString html;  // empty: no HTML alternative
        QList<Part> inlineParts;
        QList<Part> attachments;
    };

    // True when the server accepted the message; error holds the reason
    // otherwise. Never quotes the login lines.
    bool Send(const Settings& settings, const Message& message, QString& error) const;
    bool Send(const Settings& settings, const QString& subject, const QString& body, QString& error) const;

    // One complete reply (the last line "NNN text"), at most
    // kMaxResponseBytes.
    bool ReadSmtpResponse(QSslSocket& socket, int& code, QString& text, QString& error) const;
    // Sends one line and checks its reply code. A secret line is shown as
    // "[REDACTED]" in every error text.
    bool SendSmtpCommand(QSslSocket& socket, const QByteArray& command, const QList<int>& accepted_codes,
                         QString& error, bool secret = false) const;

    // The bytes written after DATA: headers and body, dot-stuffed, ending in
    // CR LF.
    static QByteArray BuildMessagePayload(const QString& sender, const QStringList& recipients,
                                          const Message& message);

    static constexpr int kWaitMs = 15000;
    static constexpr qsizetype kMaxResponseBytes = 64 * 1024;
};
