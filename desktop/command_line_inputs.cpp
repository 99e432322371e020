#include "command_line_inputs.h"

#include <QFile>

namespace cli {

namespace {

// A password line longer than this is not a password; reading stops there.
constexpr qint64 kMaxSecretLineBytes = 65536;

const QString kEmailRequired =
    QStringLiteral("an e-mail is required (--email) and no terminal is available to ask for it");
const QString kStdinUnavailable = QStringLiteral("standard input is not available");
const QString kPasswordRequired = QStringLiteral(
    "a password is required (--password-stdin, --password-file or --password) and no terminal is available to ask "
    "for it");
const QString kFileRequired = QStringLiteral("a configuration file is required (--file)");
const QString kPasswordOptionWarning = QStringLiteral(
    "--password exposes the password to every local user through the process list; prefer --password-stdin or "
    "--password-file.");

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool ResolvePassword(CommandLineOptions& options, const InputSources& sources, QStringList* warnings, QString* error)
{
    if (!options.passwordFile.isEmpty()) {
        const std::optional<QString> secret = ReadSecretFile(options.passwordFile, error);
        if (!secret)
            return false;
        options.password = *secret;
        return true;
    }
    if (options.passwordStdin) {
        if (!sources.readLine)
            return Fail(error, kStdinUnavailable);
        options.password = sources.readLine();
        return true;
    }
    if (options.password.isEmpty()) {
        if (!PromptForValue(sources, QStringLiteral("Enter your password:"), options.password, true))
            return Fail(error, kPasswordRequired);
        return true;
    }
    if (warnings)
        warnings->append(kPasswordOptionWarning);
    return true;
}

}  // namespace

bool PromptForValue(const InputSources& sources, const QString& promptText, QString& target, bool hidden)
{
    if (!sources.isTerminal || !sources.readLine)
        return false;
    if (sources.prompt)
        sources.prompt(promptText);
    target = hidden && sources.readHiddenLine ? sources.readHiddenLine() : sources.readLine();
    ChopTrailingSpace(target);
    return !target.isEmpty();
}

std::optional<QString> ReadSecretFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QString line = QString::fromUtf8(file.readLine(kMaxSecretLineBytes));
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

bool ResolveInputs(CommandLineOptions& options, const InputSources& sources, bool needCredentials,
                   QStringList* warnings, QString* error, bool needFile)
{
    if (needCredentials) {
        if (options.email.isEmpty() && !PromptForValue(sources, QStringLiteral("Enter your e-mail:"), options.email))
            return Fail(error, kEmailRequired);
        if (!ResolvePassword(options, sources, warnings, error))
            return false;
        ChopTrailingSpace(options.email);
        ChopTrailingSpace(options.password);
    }
    if (needFile && options.file.isEmpty()) {
        if (!PromptForValue(sources, QStringLiteral("Enter path to configuration json:"), options.file))
            return Fail(error, kFileRequired);
        options.file = AbsolutePath(options.file);
    }
    ChopTrailingSpace(options.file);
    return true;
}

void ChopTrailingSpace(QString& text)
{
    if (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
}

}  // namespace cli
