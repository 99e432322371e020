#include "configuration_encoder.h"

namespace runtime {

namespace {

// How every document begins: "protocols" is the first of its members.
const QByteArray kOpening = QByteArrayLiteral("{\n    \"protocols\": {\n");
// The depth of a protocol entry's member line.
constexpr int kEntryDepth = 2;

}  // namespace

QByteArray ConfigurationEncoder::Encode(const ConfigurationDocument& document)
{
    ConfigurationDocument outline = document;
    outline.protocols = {};
    const QByteArray frame = EncodeConfiguration(outline);
    if (document.protocols.isEmpty() || !frame.startsWith(kOpening)) {
        lastText.clear();
        spare.clear();
        written.clear();
        const QByteArray whole = EncodeConfiguration(document);
        lastWrittenBytes = whole.size();
        return whole;
    }
    IndentedJson text(std::exchange(spare, {}));
    // Most saves change little: the last text's size is a close guess.
    text.Reserve(qMax(lastText.size(), frame.size()) + frame.size());
    text.AppendRaw(kOpening);
    QHash<QString, IndentedJson::Piece> now;
    for (auto it = document.protocols.constBegin(); it != document.protocols.constEnd(); ++it) {
        if (it != document.protocols.constBegin())
            text.AppendRaw(",\n");
        text.AppendIndent(kEntryDepth);
        text.AppendName(it.key());
        const auto before = written.constFind(it.key());
        const IndentedJson::Piece* previous = before != written.constEnd() ? &*before : nullptr;
        const QByteArrayView previousText =
            previous ? QByteArrayView(lastText).sliced(previous->offset, previous->size) : QByteArrayView();
        now.insert(it.key(), text.AppendValue(it.value(), kEntryDepth, previous, previousText));
    }
    text.AppendRaw("\n");
    text.AppendRaw(QByteArrayView(frame).sliced(kOpening.size()));
    lastWrittenBytes = text.Size() - text.CopiedBytes();
    spare = std::exchange(lastText, text.Take());
    written = std::move(now);
    return lastText;
}

void ConfigurationEncoder::PrepareRoom()
{
    // Written through, so the pages are there; a quarter more than the last
    // text leaves room for the next document to grow.
    spare = QByteArray(lastText.size() + lastText.size() / 4, '\0');
}

}  // namespace runtime
