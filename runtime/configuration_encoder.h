#pragma once

#include "configuration_document.h"
#include "indented_json.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace runtime {

// Writes configuration documents byte for byte as EncodeConfiguration does,
// keeping the text it wrote last. Every save writes the whole file, and one
// protocol entry can run to megabytes of which a save changes a few lines:
// what did not change since the last document, an entry or an array or
// object inside one, is copied from that document's text, and only the rest
// is written again. Used on one thread.
class ConfigurationEncoder {
public:
    QByteArray Encode(const ConfigurationDocument& document);
    // Makes the memory the next document is written into ready now: the
    // first save after a start would otherwise take a fault for every page
    // of a text of megabytes, the answer to its change waiting on them.
    void PrepareRoom();
    // How many bytes of the last document were written anew rather than
    // copied from the one before.
    qsizetype LastWrittenBytes() const { return lastWrittenBytes; }

private:
    QByteArray lastText;
    // The text before lastText, written over by the next document: the
    // memory of a file's text kept ready for the next save.
    QByteArray spare;
    // Each entry's piece, its offset in lastText.
    QHash<QString, IndentedJson::Piece> written;
    qsizetype lastWrittenBytes = 0;
};

}  // namespace runtime
