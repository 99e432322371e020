#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace runtime {

// Indented JSON text, byte for byte as QJsonDocument::toJson(Indented) writes
// the same value at the same depth, written straight into one growing buffer.
// Qt's writer reserves room again for every object it enters, which on a
// large document copies the text written so far over and over; this one
// grows the buffer geometrically and escapes strings in place.
//
// It can also write an edited value from the text of the value before: the
// larger arrays and objects of a value written are kept as pieces, and a
// piece equal to the value in the same place (a comparison that costs next
// to nothing beside writing) is copied instead of written again.
class IndentedJson {
public:
    // An array or object written, and where its text lies.
    struct Piece {
        QJsonValue value;
        QString key;  // its name in the object holding it
        // Where its text starts: in the text it was written into for the
        // outermost piece, else in the text of the piece holding it.
        qsizetype offset = 0;
        qsizetype size = 0;
        // The larger arrays and objects nested in it, in writing order.
        QList<Piece> parts;
    };

    IndentedJson() = default;
    // Writes into the memory of room, text no longer needed that nothing
    // else holds: a large buffer taken afresh costs a page fault for every
    // few kilobytes written.
    explicit IndentedJson(QByteArray&& room);

    // value as it stands in a document at depth levels of indenting: nested
    // lines are indented one level more, the closing bracket at depth.
    void AppendValue(const QJsonValue& value, int depth);
    // The same, copying what it shares with previous, written at the same
    // depth with previousText as its text. Returns its own piece, or a piece
    // without a value when it is not an array or an object.
    Piece AppendValue(const QJsonValue& value, int depth, const Piece* previous, QByteArrayView previousText);
    // previous, known to equal the value in its place, copied from text, its
    // text.
    Piece Copy(const Piece& previous, QByteArrayView text);
    // "name": before a member's value, without the member's indenting.
    void AppendName(const QString& name);
    void AppendRaw(QByteArrayView text);
    void AppendIndent(int depth);

    void Reserve(qsizetype bytes);
    qsizetype Size() const { return used; }
    // How much of the text so far was copied from pieces written before.
    qsizetype CopiedBytes() const { return copied; }
    QByteArray Take();

private:
    char* Room(qsizetype bytes);
    void AppendString(const QString& text);
    void AppendNumber(const QJsonValue& value);
    // value written anew; like is what stood in its place before, whose
    // parts are copied where they match.
    Piece Written(const QJsonValue& value, int depth, const Piece* like, QByteArrayView likeText);
    void AppendArray(const QJsonArray& array, int depth, Piece& piece, const Piece* like, QByteArrayView likeText);
    void AppendObject(const QJsonObject& object, int depth, Piece& piece, const Piece* like,
                      QByteArrayView likeText);
    // Adds part, written inside holder, to holder's parts if it is large
    // enough to be worth keeping.
    static void Keep(Piece&& part, Piece& holder);

    QByteArray buffer;
    qsizetype used = 0;
    qsizetype copied = 0;
};

}  // namespace runtime
