#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

// Pieces that the HTML, plain-text and Markdown renderings share.
namespace AiReport {

// The texts of an array (a non-text element gives the empty text); otherwise empty.
QStringList StringList(const QJsonValue& value);
// The card's heading, or its title when the heading is empty.
QString CardHeading(const QJsonObject& card);
// "name label" of each other signal of a card, joined with "; ".
QString OtherSignalsText(const QJsonObject& card);
// The caption "attached" filled with the attachment names, or empty.
QString AttachedLine(const QJsonObject& document);
// A caption of a labels object, and of the document's labels.
QString Label(const QJsonObject& labels, const char* key);
QString Caption(const QJsonObject& document, const char* key);
// A text member of a JSON object; anything else reads as empty.
QString TextOf(const QJsonObject& object, const char* key);

}  // namespace AiReport
