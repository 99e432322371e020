#include "configuration_encoder.h"

#include "parallel_work.h"

#include <optional>
#include <vector>

namespace runtime {

namespace {

// How every document begins: "protocols" is the first of its members.
const QByteArray kOpening = QByteArrayLiteral("{\n    \"protocols\": {\n");
// The depth of a protocol entry's member line.
constexpr int kEntryDepth = 2;
// Room for the text of an entry not written before; it grows as needed.
constexpr qsizetype kFirstEntryRoom = 4096;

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
    // The entries that changed are written on their own, several at a time,
    // then put in place with those copied from the last text: an entry's
    // piece records where its text starts, the pieces inside it where
    // theirs start within it.
    struct Entry {
        const IndentedJson::Piece* previous = nullptr;
        QByteArrayView previousText;
        std::optional<QByteArray> text;
        IndentedJson::Piece piece;
        qsizetype copied = 0;
    };
    std::vector<Entry> entries(static_cast<size_t>(document.protocols.size()));
    ForEachInParallel(document.protocols.size(), [&](qsizetype index) {
        const auto it = document.protocols.constBegin() + index;
        Entry& entry = entries[static_cast<size_t>(index)];
        const auto before = written.constFind(it.key());
        if (before != written.constEnd()) {
            entry.previous = &*before;
            entry.previousText = QByteArrayView(lastText).sliced(before->offset, before->size);
            // Only arrays and objects are kept whole: what else a piece holds
            // is no value.
            const bool whole = before->value.isArray() || before->value.isObject();
            if (whole && before->value == it.value())
                return;
        }
        IndentedJson part;
        part.Reserve(entry.previous ? entry.previous->size + entry.previous->size / 4 : kFirstEntryRoom);
        entry.piece = part.AppendValue(it.value(), kEntryDepth, entry.previous, entry.previousText);
        entry.copied = part.CopiedBytes();
        entry.text = part.Take();
    });
    IndentedJson text(std::exchange(spare, {}));
    // Most saves change little: the last text's size is a close guess.
    text.Reserve(qMax(lastText.size(), frame.size()) + frame.size());
    text.AppendRaw(kOpening);
    QHash<QString, IndentedJson::Piece> now;
    qsizetype copied = 0;
    auto it = document.protocols.constBegin();
    for (Entry& entry : entries) {
        if (it != document.protocols.constBegin())
            text.AppendRaw(",\n");
        text.AppendIndent(kEntryDepth);
        text.AppendName(it.key());
        if (entry.text) {
            entry.piece.offset += text.Size();
            text.AppendRaw(*entry.text);
            copied += entry.copied;
        } else {
            entry.piece = text.Copy(*entry.previous, entry.previousText);
        }
        now.insert(it.key(), std::move(entry.piece));
        ++it;
    }
    text.AppendRaw("\n");
    text.AppendRaw(QByteArrayView(frame).sliced(kOpening.size()));
    lastWrittenBytes = text.Size() - copied - text.CopiedBytes();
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
