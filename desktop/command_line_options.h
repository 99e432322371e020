#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace cli {

// A path against the working directory; empty stays empty. The service's
// socket in particular: QLocalSocket reads a name without a leading slash as
// one under the temporary directory.
QString AbsolutePath(const QString& path);

// The desktop program's options as typed, paths made absolute; empty (or
// false) when absent.
struct CommandLineOptions {
    QString mode;
    QString email;
    QString password;
    QString file;
    QString passwordFile;
    bool passwordStdin = false;
    QString service;
    QString serviceEndpoint;

    // Exactly "cli": "Cli" or "CLI" are not the command-line mode.
    bool IsCliMode() const;
};

// One option table for both the early mode choice (Parse, no output, no exit)
// and the application's own pass (Process, which prints help, version and
// errors and ends the process for them).
class CommandLineParser {
public:
    CommandLineParser();

    bool Parse(const QStringList& arguments);
    void Process(const QStringList& arguments);
    QString ErrorText() const;
    CommandLineOptions Options() const;

private:
    QCommandLineParser parser;
    QCommandLineOption modeOption;
    QCommandLineOption emailOption;
    QCommandLineOption passwordOption;
    QCommandLineOption fileOption;
    QCommandLineOption passwordFileOption;
    QCommandLineOption passwordStdinOption;
    QCommandLineOption serviceOption;
    QCommandLineOption serviceEndpointOption;
};

}  // namespace cli
