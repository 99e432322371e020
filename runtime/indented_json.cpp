#include "indented_json.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QVariant>

#include <cmath>
#include <cstring>

namespace runtime {

namespace {

constexpr int kIndentWidth = 4;
// Arrays and objects of shorter text are not kept as pieces: writing them
// again costs about what comparing them does.
constexpr qsizetype kSmallestPiece = 128;

char HexDigit(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

// Writes a \u escape of unit at out; returns the end.
char* UnicodeEscape(char* out, char16_t unit)
{
    *out++ = '\\';
    *out++ = 'u';
    *out++ = HexDigit((unit >> 12) & 0xf);
    *out++ = HexDigit((unit >> 8) & 0xf);
    *out++ = HexDigit((unit >> 4) & 0xf);
    *out++ = HexDigit(unit & 0xf);
    return out;
}

}  // namespace

IndentedJson::IndentedJson(QByteArray&& room)
{
    if (room.isDetached())
        buffer = std::move(room);
}

char* IndentedJson::Room(qsizetype bytes)
{
    if (buffer.size() - used < bytes)
        buffer.resize(qMax(used + bytes, buffer.size() * 2));
    return buffer.data() + used;
}

void IndentedJson::Reserve(qsizetype bytes)
{
    Room(bytes);
}

QByteArray IndentedJson::Take()
{
    buffer.resize(used);
    used = 0;
    return std::exchange(buffer, {});
}

void IndentedJson::AppendRaw(QByteArrayView text)
{
    std::memcpy(Room(text.size()), text.data(), text.size());
    used += text.size();
}

void IndentedJson::AppendIndent(int depth)
{
    const qsizetype width = qsizetype(depth) * kIndentWidth;
    std::memset(Room(width), ' ', width);
    used += width;
}

// Control characters, the quote and the backslash escaped, everything else
// as UTF-8; a lone surrogate, which has no UTF-8 form, as a \u escape.
void IndentedJson::AppendString(const QString& text)
{
    // Six bytes at most for one UTF-16 unit, and the two quotes.
    char* const start = Room(text.size() * 6 + 2);
    char* out = start;
    *out++ = '"';
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = in + text.size();
    while (in != end) {
        const char16_t unit = *in++;
        if (unit < 0x80) {
            if (unit >= 0x20 && unit != '"' && unit != '\\') {
                *out++ = static_cast<char>(unit);
                continue;
            }
            *out++ = '\\';
            switch (unit) {
            case '"': *out++ = '"'; break;
            case '\\': *out++ = '\\'; break;
            case '\b': *out++ = 'b'; break;
            case '\f': *out++ = 'f'; break;
            case '\n': *out++ = 'n'; break;
            case '\r': *out++ = 'r'; break;
            case '\t': *out++ = 't'; break;
            default:
                out = UnicodeEscape(out - 1, unit);
                break;
            }
        } else if (unit < 0x800) {
            *out++ = static_cast<char>(0xc0 | (unit >> 6));
            *out++ = static_cast<char>(0x80 | (unit & 0x3f));
        } else if (!QChar::isSurrogate(unit)) {
            *out++ = static_cast<char>(0xe0 | (unit >> 12));
            *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            *out++ = static_cast<char>(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && in != end && QChar::isLowSurrogate(*in)) {
            const char32_t point = QChar::surrogateToUcs4(unit, *in++);
            *out++ = static_cast<char>(0xf0 | (point >> 18));
            *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3f));
            *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3f));
            *out++ = static_cast<char>(0x80 | (point & 0x3f));
        } else {
            out = UnicodeEscape(out, unit);
        }
    }
    *out++ = '"';
    used += out - start;
}

// A whole number as an integer, a fraction in its shortest exact form, and
// what JSON cannot hold (infinities, NaN) as null.
void IndentedJson::AppendNumber(const QJsonValue& value)
{
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        AppendRaw(QByteArray::number(number.toLongLong()));
        return;
    }
    const double real = value.toDouble();
    AppendRaw(std::isfinite(real) ? QByteArray::number(real, 'g', QLocale::FloatingPointShortest)
                                  : QByteArrayLiteral("null"));
}

void IndentedJson::AppendValue(const QJsonValue& value, int depth)
{
    AppendValue(value, depth, nullptr, {});
}

IndentedJson::Piece IndentedJson::AppendValue(const QJsonValue& value, int depth, const Piece* previous,
                                              QByteArrayView previousText)
{
    // Only arrays and objects are pieces: what else a piece holds is no value.
    const bool piece = previous && (previous->value.isArray() || previous->value.isObject());
    if (piece && previous->value == value)
        return Copy(*previous, previousText);
    return Written(value, depth, previous, previousText);
}

IndentedJson::Piece IndentedJson::Copy(const Piece& previous, QByteArrayView text)
{
    Piece piece = previous;
    piece.offset = used;
    AppendRaw(text);
    copied += text.size();
    return piece;
}

IndentedJson::Piece IndentedJson::Written(const QJsonValue& value, int depth, const Piece* like,
                                          QByteArrayView likeText)
{
    Piece piece;
    piece.offset = used;
    switch (value.type()) {
    case QJsonValue::Bool:
        AppendRaw(value.toBool() ? "true" : "false");
        return piece;
    case QJsonValue::Double:
        AppendNumber(value);
        return piece;
    case QJsonValue::String:
        AppendString(value.toString());
        return piece;
    case QJsonValue::Array:
        AppendArray(value.toArray(), depth, piece, like, likeText);
        break;
    case QJsonValue::Object:
        AppendObject(value.toObject(), depth, piece, like, likeText);
        break;
    default:
        AppendRaw("null");
        return piece;
    }
    piece.value = value;
    piece.size = used - piece.offset;
    return piece;
}

void IndentedJson::Keep(Piece&& part, Piece& holder)
{
    if (part.size < kSmallestPiece)
        return;
    part.offset -= holder.offset;
    holder.parts.append(std::move(part));
}

// An element is matched with the kept parts of the array before in order: it
// is the next part, or the one after it when one was dropped; an element that
// matches neither was added or changed, and is written in the likeness of the
// next part, which it may have been.
void IndentedJson::AppendArray(const QJsonArray& array, int depth, Piece& piece, const Piece* like,
                               QByteArrayView likeText)
{
    const QList<Piece> none;
    const QList<Piece>& before = like ? like->parts : none;
    qsizetype next = 0;
    AppendRaw("[\n");
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (i > 0)
            AppendRaw(",\n");
        AppendIndent(depth + 1);
        const QJsonValue element = array.at(i);
        if (!element.isArray() && !element.isObject()) {
            Written(element, depth + 1, nullptr, {});
            continue;
        }
        const qsizetype last = qMin(next + 2, before.size());
        qsizetype same = next;
        while (same < last && before.at(same).value != element)
            ++same;
        if (same < last) {
            const Piece& match = before.at(same);
            Keep(Copy(match, likeText.sliced(match.offset, match.size)), piece);
            next = same + 1;
        } else if (next < before.size()) {
            const Piece& similar = before.at(next);
            Keep(Written(element, depth + 1, &similar, likeText.sliced(similar.offset, similar.size)), piece);
        } else {
            Keep(Written(element, depth + 1, nullptr, {}), piece);
        }
    }
    if (!array.isEmpty())
        AppendRaw("\n");
    AppendIndent(depth);
    AppendRaw("]");
}

// A member is matched with the kept part of the same name.
void IndentedJson::AppendObject(const QJsonObject& object, int depth, Piece& piece, const Piece* like,
                                QByteArrayView likeText)
{
    QHash<QString, const Piece*> before;
    if (like) {
        for (const Piece& part : like->parts)
            before.insert(part.key, &part);
    }
    AppendRaw("{\n");
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it != object.constBegin())
            AppendRaw(",\n");
        AppendIndent(depth + 1);
        const QString key = it.key();
        AppendName(key);
        const Piece* named = before.value(key);
        Piece part = AppendValue(it.value(), depth + 1, named,
                                 named ? likeText.sliced(named->offset, named->size) : QByteArrayView());
        part.key = key;
        Keep(std::move(part), piece);
    }
    if (!object.isEmpty())
        AppendRaw("\n");
    AppendIndent(depth);
    AppendRaw("}");
}

void IndentedJson::AppendName(const QString& name)
{
    AppendString(name);
    AppendRaw(": ");
}

}  // namespace runtime
