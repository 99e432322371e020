#pragma once

#include "command_line_options.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace cli {

// Where the command-line mode reads what the options did not give.
struct InputSources {
    bool isTerminal = false;
    // One line without its line end; empty at end of input. May be unset.
    std::function<QString()> readLine;
    // Shows a prompt; the answer is typed on the next line. May be unset.
    std::function<void(const QString&)> prompt;
    // Like readLine, but what is typed is not shown; unset: readLine is used.
    std::function<QString()> readHiddenLine;
};

// Asks at a terminal; false (target unchanged) without one, true when the
// answer is not empty. A hidden question reads with readHiddenLine.
bool PromptForValue(const InputSources& sources, const QString& promptText, QString& target, bool hidden = false);

// The first line of a file without its line end; nothing when the file cannot
// be read ("cannot read <path>: <reason>" in error).
std::optional<QString> ReadSecretFile(const QString& path, QString* error);

// Fills the e-mail and password (when needCredentials) and the configuration
// path (when needFile) from, in order, a password file, standard input, the
// options and the terminal. On failure error holds the reason and the values
// resolved so far stay in options.
bool ResolveInputs(CommandLineOptions& options, const InputSources& sources, bool needCredentials,
                   QStringList* warnings, QString* error, bool needFile);

// Removes one trailing white-space character, if there is one.
void ChopTrailingSpace(QString& text);

}  // namespace cli
