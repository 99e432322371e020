#pragma once

#include <QByteArray>
#include <QStringList>

namespace runtime {

// The protocol names that a configuration file's text gives more than once:
// members repeated in the top-level object (a legacy file) and in its
// "protocols" object (a versioned one). A JSON parser keeps only the last of
// each silently; the text is assumed to parse.
struct RepeatedNames {
    QStringList topLevel;
    QStringList underProtocols;
};

RepeatedNames FindRepeatedNames(const QByteArray& json);

}  // namespace runtime
