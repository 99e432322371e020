#include "configuration_encoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace runtime {

namespace {

// How every document begins: "protocols" is the first of its members.
const QByteArray kOpening = QByteArrayLiteral("{\n    \"protocols\": {\n");
constexpr int kIndent = 4;

// "name": entry as a member of the protocols map, two levels deep, without
// the line end after it: Qt writes it one level deep inside an object of its
// own, and each of its lines moves one level in.
QByteArray MemberText(const QString& name, const QJsonValue& entry)
{
    const QByteArray alone = QJsonDocument(QJsonObject{{name, entry}}).toJson(QJsonDocument::Indented);
    // Without the "{\n" before the member and the "\n}\n" after it.
    const QByteArrayView member = QByteArrayView(alone).sliced(2, alone.size() - 5);
    QByteArray text;
    text.reserve(member.size() + member.size() / 8);
    qsizetype line = 0;
    while (line < member.size()) {
        const qsizetype end = member.indexOf('\n', line);
        const qsizetype next = end < 0 ? member.size() : end + 1;
        text.append(kIndent, ' ');
        text.append(member.sliced(line, next - line));
        line = next;
    }
    return text;
}

}  // namespace

QByteArray ConfigurationEncoder::Encode(const ConfigurationDocument& document)
{
    ConfigurationDocument outline = document;
    outline.protocols = {};
    const QByteArray frame = EncodeConfiguration(outline);
    if (document.protocols.isEmpty() || !frame.startsWith(kOpening)) {
        written.clear();
        return EncodeConfiguration(document);
    }
    QHash<QString, Written> now;
    QList<QByteArray> members;
    qsizetype size = kOpening.size() + frame.size();
    for (auto it = document.protocols.constBegin(); it != document.protocols.constEnd(); ++it) {
        const QJsonValue entry = it.value();
        const auto before = written.constFind(it.key());
        members.append(before != written.constEnd() && before->entry == entry ? before->text
                                                                              : MemberText(it.key(), entry));
        now.insert(it.key(), {entry, members.last()});
        size += members.last().size() + 2;
    }
    QByteArray bytes;
    bytes.reserve(size);
    bytes += kOpening;
    for (const QByteArray& member : std::as_const(members)) {
        if (bytes.size() > kOpening.size())
            bytes += ",\n";
        bytes += member;
    }
    bytes += '\n';
    bytes += QByteArrayView(frame).sliced(kOpening.size());
    written = std::move(now);
    return bytes;
}

}  // namespace runtime
