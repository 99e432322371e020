#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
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

// For each path of member names (the empty path is the top-level object),
// the member names that the object found there gives more than once, in
// the order their repeats come. The text is assumed to parse.
QList<QStringList> FindRepeatedMembers(const QByteArray& json, const QList<QByteArrayList>& paths);

}  // namespace runtime
