#include "configuration_encoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace runtime {

namespace {

// How every document begins: "protocols" is the first of its members.
const QByteArray kOpening = QByteArrayLiteral("{\n    \"protocols\": {\n");
// How a document of one member under "protocols" ends after that member.
const QByteArray kClosing = QByteArrayLiteral("\n    }\n}\n");

// "name": entry as a member of the protocols map, two levels deep, without
// the line end after it: Qt writes it inside a document of its own at that
// very depth, so its lines need no indenting afterwards.
QByteArray MemberText(const QString& name, const QJsonValue& entry)
{
    const QByteArray alone = QJsonDocument(QJsonObject{{QStringLiteral("protocols"), QJsonObject{{name, entry}}}})
                                 .toJson(QJsonDocument::Indented);
    return alone.sliced(kOpening.size(), alone.size() - kOpening.size() - kClosing.size());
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
