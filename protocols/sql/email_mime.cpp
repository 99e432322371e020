// The message bytes written after SMTP DATA: a plain UTF-8 text, or a MIME
// tree of Base64 parts (alternative inside related inside mixed).
#include "email_sender.h"

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>

namespace {

QString DotStuffSmtpPayload(const QString& text)
{
    QStringList pieces = text.split(QStringLiteral("\r\n"));
    for (QString& piece : pieces) {
        if (piece.startsWith(QLatin1Char('.')))
            piece.prepend(QLatin1Char('.'));
    }
    return pieces.join(QStringLiteral("\r\n"));
}

QByteArray Base64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray lines;
    lines.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76) + "\r\n";
    return lines;
}

// A header value from outside (a chart id comes from the render script):
// a line break would start a header of its own.
QByteArray HeaderText(const QString& text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat.toLatin1();
}

QByteArray QuotedHeaderText(const QString& text)
{
    QByteArray quoted = HeaderText(text);
    quoted.replace("\\", "\\\\");
    quoted.replace("\"", "\\\"");
    return '"' + quoted + '"';
}

QByteArray TextPart(const char* subtype, const QString& text)
{
    return QByteArray("Content-Type: text/") + subtype +
           "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(text.toUtf8());
}

QByteArray Multipart(const char* subtype, const char* tag, const QList<QByteArray>& parts)
{
    const QByteArray boundary =
        QByteArray("=_korvane_") + tag + '_' + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    QByteArray out = QByteArray("Content-Type: multipart/") + subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const QByteArray& part : parts)
        out += "--" + boundary + "\r\n" + part;
    out += "--" + boundary + "--\r\n";
    return out;
}

QByteArray FilePart(const EmailSender::Part& part, bool inline_part)
{
    QByteArray out = "Content-Type: " + HeaderText(part.mimeType) + "; name=" + QuotedHeaderText(part.fileName) +
                     "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: " +
                     (inline_part ? "inline" : "attachment") + "; filename=" + QuotedHeaderText(part.fileName) +
                     "\r\n";
    if (inline_part)
        out += "Content-ID: <" + HeaderText(part.contentId) + ">\r\n";
    return out + "\r\n" + Base64Lines(part.data);
}

// Encoded words of at most 45 bytes each, never splitting a code point,
// each further word on a folded line.
QString EncodeSubject(const QString& subject)
{
    QString flat = subject;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat = flat.trimmed();
    bool ascii = true;
    for (const QChar c : flat)
        ascii = ascii && c.unicode() < 128;
    if (ascii)
        return flat;
    QStringList words;
    QByteArray chunk;
    const auto close = [&] {
        if (!chunk.isEmpty())
            words << QStringLiteral("=?UTF-8?B?%1?=").arg(QString::fromLatin1(chunk.toBase64()));
        chunk.clear();
    };
    for (qsizetype i = 0; i < flat.size(); ++i) {
        const qsizetype width = flat.at(i).isHighSurrogate() && i + 1 < flat.size() && flat.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QByteArray bytes = flat.mid(i, width).toUtf8();
        if (chunk.size() + bytes.size() > 45)
            close();
        chunk += bytes;
        i += width - 1;
    }
    close();
    return words.join(QStringLiteral("\r\n "));
}

QString HeaderBlock(const QString& sender, const QStringList& recipients, const QString& subject)
{
    const QString date =
        QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000"));
    return QStringLiteral("Date: %1\r\nFrom: <%2>\r\nTo: %3\r\nSubject: %4\r\nMIME-Version: 1.0\r\n")
        .arg(date, sender, recipients.join(QStringLiteral(", ")), EncodeSubject(subject));
}

}  // namespace

QByteArray EmailSender::BuildMessagePayload(const QString& sender, const QStringList& recipients,
                                            const Message& message)
{
    const QString headers = HeaderBlock(sender, recipients, message.subject);
    if (message.html.isEmpty() && message.attachments.isEmpty()) {
        QString text = headers +
                       QStringLiteral("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n") +
                       message.plainText;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        text = DotStuffSmtpPayload(text);
        if (!text.endsWith(QStringLiteral("\r\n")))
            text += QStringLiteral("\r\n");
        return text.toUtf8();
    }
    QByteArray root = message.html.isEmpty()
                          ? TextPart("plain", message.plainText)
                          : Multipart("alternative", "alt",
                                      {TextPart("plain", message.plainText), TextPart("html", message.html)});
    if (!message.inlineParts.isEmpty()) {
        QList<QByteArray> parts{root};
        for (const Part& part : message.inlineParts)
            parts << FilePart(part, true);
        root = Multipart("related", "rel", parts);
    }
    if (!message.attachments.isEmpty()) {
        QList<QByteArray> parts{root};
        for (const Part& part : message.attachments)
            parts << FilePart(part, false);
        root = Multipart("mixed", "mix", parts);
    }
    return DotStuffSmtpPayload(headers + QString::fromLatin1(root)).toLatin1();
}
