#include "listing_text.h"

#include <QVarLengthArray>

#include <utility>

namespace ipc {

namespace {

// Walks JSON text far enough to tell where values begin and end.
class Skim {
public:
    explicit Skim(QByteArrayView text)
        : text(text)
    {
    }

    qsizetype At() const { return at; }
    bool AtEnd() const { return at >= text.size(); }

    void Space()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    // Takes c after any space.
    bool Take(char c)
    {
        Space();
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    }

    bool Next(char c)
    {
        Space();
        return at < text.size() && text[at] == c;
    }

    // A string's text between its quotes, which must hold no escape.
    std::optional<QByteArrayView> PlainString()
    {
        const qsizetype start = at + 1;
        if (!String())
            return std::nullopt;
        const QByteArrayView inner = text.sliced(start, at - 1 - start);
        if (inner.contains('\\'))
            return std::nullopt;
        return inner;
    }

    // Moves past one value; false where the text cannot be one.
    bool Value()
    {
        Space();
        if (at >= text.size())
            return false;
        if (text[at] == '"')
            return String();
        if (text[at] == '{' || text[at] == '[')
            return Container();
        const qsizetype start = at;
        while (at < text.size() && !QByteArrayView(",]} \t\n\r").contains(text[at]))
            ++at;
        return at > start;
    }

private:
    // At an opening quote.
    bool String()
    {
        if (at >= text.size() || text[at] != '"')
            return false;
        for (++at; at < text.size(); ++at) {
            if (text[at] == '\\')
                ++at;
            else if (text[at] == '"')
                return ++at, true;
        }
        return false;
    }

    // At an opening bracket: to the one that closes it.
    bool Container()
    {
        QVarLengthArray<char, 32> open;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                if (!String())
                    return false;
                continue;
            }
            ++at;
            if (c == '{' || c == '[') {
                open.append(c == '{' ? '}' : ']');
            } else if (c == '}' || c == ']') {
                if (open.isEmpty() || open.back() != c)
                    return false;
                open.pop_back();
                if (open.isEmpty())
                    return true;
            }
        }
        return false;
    }

    QByteArrayView text;
    qsizetype at = 0;
};

// Calls member with each key of the object at the skim's place, the skim then
// before the member's value; member moves past the value.
template <typename Member>
bool Members(Skim& skim, Member member)
{
    if (!skim.Take('{'))
        return false;
    if (skim.Take('}'))
        return true;
    do {
        skim.Space();
        const std::optional<QByteArrayView> key = skim.PlainString();
        if (!key || !skim.Take(':') || !member(*key))
            return false;
    } while (skim.Take(','));
    return skim.Take('}');
}

}  // namespace

std::optional<CutListing> CutProtocolsArray(const QByteArray& payload)
{
    Skim skim(payload);
    qsizetype start = -1;
    qsizetype end = -1;
    bool protocolsSeen = false;
    const auto inResult = [&](QByteArrayView key) {
        if (key != "protocols")
            return skim.Value();
        if (std::exchange(protocolsSeen, true) || !skim.Next('['))
            return false;
        start = skim.At();
        const bool array = skim.Value();
        end = skim.At();
        return array;
    };
    bool resultSeen = false;
    const bool object = Members(skim, [&](QByteArrayView key) {
        if (key != "result")
            return skim.Value();
        if (std::exchange(resultSeen, true))
            return false;
        return skim.Next('{') ? Members(skim, inResult) : skim.Value();
    });
    skim.Space();
    if (!object || !skim.AtEnd() || start < 0)
        return std::nullopt;
    CutListing cut;
    cut.protocols = payload.sliced(start, end - start);
    cut.answer = payload.first(start) + "[]" + payload.sliced(end);
    return cut;
}

std::optional<QList<QByteArray>> ArrayElements(QByteArrayView text)
{
    Skim skim(text);
    QList<QByteArray> elements;
    if (!skim.Take('['))
        return std::nullopt;
    if (!skim.Take(']')) {
        do {
            skim.Space();
            const qsizetype start = skim.At();
            if (!skim.Value())
                return std::nullopt;
            elements.append(text.sliced(start, skim.At() - start).toByteArray());
        } while (skim.Take(','));
        if (!skim.Take(']'))
            return std::nullopt;
    }
    skim.Space();
    if (!skim.AtEnd())
        return std::nullopt;
    return elements;
}

}  // namespace ipc
