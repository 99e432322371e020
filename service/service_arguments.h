#pragma once

#include <QString>
#include <QStringList>

namespace service {

// The service's command line as given; `error` is empty when it is valid.
struct Arguments {
    bool console = false;
    bool help = false;
    bool wake = false;
    bool signOut = false;
    QString signOutSettings;
    QString stateRoot;
    QString formConfigs;
    QString ipcGroup;
    QString ipcEndpoint;
    QString error;
};

// Reads the arguments after the program name in order; the first unknown or
// incomplete option stops the parsing and is named in `error`. Path values
// are made absolute against the working directory.
Arguments ParseArguments(const QStringList& arguments);

// The usage text, each line ending with a line feed.
const char* UsageText();

}  // namespace service
