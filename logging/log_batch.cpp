#include "log_batch.h"

#include <QStringEncoder>

namespace {
// What a batch keeps of its buffers when it is emptied: more than the lines
// of one processing period at the highest rates, so that buffers only grow
// again after a burst.
constexpr qsizetype kKeptBytes = qsizetype(4) << 20;
constexpr size_t kKeptLines = 40000;
}  // namespace

void LogBatch::Append(const LogEvent& event)
{
    if (!event.time.isValid())
        return;
    text.resize(0);
    event.AppendLine(text);
    text.append(u'\n');
    AppendEncoded(event.time.date(), event.time.time().hour(), event.protocol);
}

void LogBatch::AppendTagValues(LogEvent shared, const QList<LogTagValue>& values, const QList<qsizetype>& indices)
{
    if (!shared.time.isValid() || indices.isEmpty())
        return;
    shared.type = LogEventType::TagValueChanged;
    head.resize(0);
    shared.AppendHead(head);
    const QDate day = shared.time.date();
    const int hour = shared.time.time().hour();
    for (const qsizetype index : indices) {
        shared.tag = values[index].tag;
        shared.value = values[index].value;
        text.resize(0);
        text.append(head);
        shared.AppendTail(text);
        text.append(u'\n');
        AppendEncoded(day, hour, shared.protocol);
    }
}

void LogBatch::Append(const LogBatch& other)
{
    const qsizetype offset = bytes.size();
    bytes.append(other.bytes);
    for (Line line : other.lines) {
        line.end += offset;
        lines.push_back(std::move(line));
    }
}

void LogBatch::AppendEncoded(const QDate& day, int hour, const QString& protocol)
{
    // Encoded straight into the batch: room for the longest encoding first,
    // then cut to what it took.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const qsizetype start = bytes.size();
    bytes.resize(start + encoder.requiredSpace(text.size()));
    const char* end = encoder.appendToBuffer(bytes.data() + start, text);
    bytes.resize(end - bytes.constData());
    lines.push_back({bytes.size(), day, hour, protocol});
}

void LogBatch::Clear()
{
    if (bytes.capacity() > kKeptBytes)
        bytes = QByteArray();
    else
        bytes.resize(0);
    if (lines.capacity() > kKeptLines)
        std::vector<Line>().swap(lines);
    else
        lines.clear();
    if (text.capacity() > kKeptBytes)
        text = QString();
}

void LogBatch::swap(LogBatch& other) noexcept
{
    bytes.swap(other.bytes);
    lines.swap(other.lines);
    text.swap(other.text);
}

QByteArrayView LogBatch::BytesOf(qsizetype index) const
{
    const qsizetype start = index == 0 ? 0 : lines[size_t(index - 1)].end;
    return QByteArrayView(bytes.constData() + start, lines[size_t(index)].end - start);
}
