// The option table and the resolution of e-mail, password and configuration
// path from files, standard input, options and prompts.
#include "command_line_inputs.h"
#include "command_line_options.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using cli::CommandLineOptions;
using cli::InputSources;

namespace {

CommandLineOptions Parsed(const QStringList& arguments, bool* ok = nullptr)
{
    cli::CommandLineParser parser;
    const bool parsed = parser.Parse(QStringList{"korvane"} + arguments);
    if (ok)
        *ok = parsed;
    return parser.Options();
}

// Lines handed out in order, and the prompts that were shown.
struct ScriptedInput {
    QStringList lines;
    QStringList prompts;
    QStringList hiddenReads;
    bool terminal = true;

    InputSources Sources()
    {
        InputSources sources;
        sources.isTerminal = terminal;
        sources.readLine = [this] { return lines.isEmpty() ? QString() : lines.takeFirst(); };
        sources.readHiddenLine = [this] {
            hiddenReads.append(prompts.isEmpty() ? QString() : prompts.last());
            return lines.isEmpty() ? QString() : lines.takeFirst();
        };
        sources.prompt = [this](const QString& text) { prompts.append(text); };
        return sources;
    }
};

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

}  // namespace

TEST(CommandLineOptionsTest, ModeAndServiceSelectTheCommandLine)
{
    struct Case {
        QStringList arguments;
        bool cliMode;
    };
    const Case cases[] = {
        {{"-m", "cli"}, true},   {{"--mode", "cli"}, true},  {{"--mode", "Cli"}, false},
        {{"--mode", "CLI"}, false}, {{"--mode", "gui"}, false}, {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parsed(c.arguments).IsCliMode(), c.cliMode) << c.arguments.join(' ').toStdString();

    const CommandLineOptions service = Parsed({"--service", "status"});
    EXPECT_FALSE(service.IsCliMode());
    EXPECT_EQ(service.service, "status");
}

TEST(CommandLineOptionsTest, ValuesAreKeptAsTypedAndPathsMadeAbsolute)
{
    bool ok = false;
    const CommandLineOptions options =
        Parsed({"--email", " a@b.c ", "--password", "pw ", "--file", "f.json", "--password-file", "/etc/p.txt",
                "--password-stdin", "stray", "--service", " status", "--service-endpoint", " /x.sock"},
               &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(options.email, " a@b.c ");
    EXPECT_EQ(options.password, "pw ");
    EXPECT_EQ(options.file, QDir::currentPath() + "/f.json");
    EXPECT_EQ(options.passwordFile, "/etc/p.txt");
    // The word after --password-stdin is a positional argument nothing reads.
    EXPECT_TRUE(options.passwordStdin);
    EXPECT_EQ(options.service, " status");
    // Not trimmed: with its leading blank the endpoint is a relative path.
    EXPECT_EQ(options.serviceEndpoint, QDir::currentPath() + "/ /x.sock");
    EXPECT_TRUE(Parsed({}).file.isEmpty());
}

TEST(CommandLineOptionsTest, UnknownOptionsAndMissingValuesFailTheParse)
{
    for (const QStringList& arguments : {QStringList{"--mode", "cli", "--bogus"}, QStringList{"--email"}}) {
        cli::CommandLineParser parser;
        EXPECT_FALSE(parser.Parse(QStringList{"korvane"} + arguments));
        EXPECT_FALSE(parser.ErrorText().isEmpty());
    }
}

TEST(CommandLineInputsTest, ChopTrailingSpaceRemovesOneWhiteSpaceCharacter)
{
    const std::pair<QString, QString> cases[] = {
        {"abc ", "abc"},           {"abc  ", "abc "},         {"abc\t", "abc"},
        {"abc\r", "abc"},          {QString("abc") + QChar(0x00A0), "abc"},
        {QString("abc") + QChar(0x0085), "abc"}, {QString("abc") + QChar(0x2003), "abc"},
        {" abc", " abc"},          {"", ""},                  {"x", "x"},
    };
    for (const auto& [input, expected] : cases) {
        QString text = input;
        cli::ChopTrailingSpace(text);
        EXPECT_EQ(text, expected) << input.toStdString();
    }
}

TEST(CommandLineInputsTest, SecretFileGivesItsFirstLineWithoutItsLineEnd)
{
    QTemporaryDir dir;
    const std::pair<QByteArray, QString> cases[] = {
        {"secret\r\nsecond\n", "secret"},
        {"secret \r\n", "secret "},
        {"\nsecond\n", ""},
        {"", ""},
        {"no line end", "no line end"},
        {"p\xc3\xa4ss\n", QString::fromUtf8("p\xc3\xa4ss")},
    };
    int n = 0;
    for (const auto& [bytes, expected] : cases) {
        QString error;
        const auto secret = cli::ReadSecretFile(WriteFile(dir, QString::number(n++), bytes), &error);
        ASSERT_TRUE(secret.has_value());
        EXPECT_EQ(*secret, expected) << bytes.toStdString();
        EXPECT_TRUE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(cli::ReadSecretFile(dir.filePath("missing"), &error).has_value());
    EXPECT_TRUE(error.startsWith("cannot read " + dir.filePath("missing") + ": ")) << error.toStdString();
}

TEST(CommandLineInputsTest, ResolutionTakesEachValueFromItsFirstSource)
{
    QTemporaryDir dir;
    const QString passwordFile = WriteFile(dir, "pw", "from-file  \r\n");
    const QString emptyFile = WriteFile(dir, "empty", "\n");
    const QString warning =
        "--password exposes the password to every local user through the process list; prefer --password-stdin or "
        "--password-file.";
    const QString noPassword =
        "a password is required (--password-stdin, --password-file or --password) and no terminal is available to "
        "ask for it";
    const QString noEmail = "an e-mail is required (--email) and no terminal is available to ask for it";

    struct Case {
        const char* what;
        CommandLineOptions options;
        bool terminal;
        QStringList lines;
        bool ok;
        QString email, password, file, error;
        QStringList warnings;
        QStringList prompts;
    };
    auto options = [](QString email, QString password, QString passwordFile, bool passwordStdin, QString file) {
        CommandLineOptions o;
        o.email = email;
        o.password = password;
        o.passwordFile = passwordFile;
        o.passwordStdin = passwordStdin;
        o.file = file;
        return o;
    };
    const Case cases[] = {
        {"file over stdin over --password", options("u@x ", "opt", passwordFile, true, "f.json "), false, {"stdin"},
         true, "u@x", "from-file ", "f.json", {}, {}, {}},
        {"stdin over --password", options("u@x", "opt", {}, true, "f"), false, {"typed  "}, true, "u@x", "typed ",
         "f", {}, {}, {}},
        {"--password warns once", options("u@x", "opt", {}, false, "f"), false, {}, true, "u@x", "opt", "f", {},
         {warning}, {}},
        {"empty first line of the file", options("u@x", {}, emptyFile, false, "f"), false, {}, true, "u@x", "", "f",
         {}, {}, {}},
        {"empty line on stdin", options("u@x", {}, {}, true, "f"), false, {""}, true, "u@x", "", "f", {}, {}, {}},
        {"empty answer at the password prompt", options("u@x", {}, {}, false, "f"), true, {""}, false, "u@x", "", "f",
         noPassword, {}, {"Enter your password:"}},
        {"no terminal and no e-mail: stdin untouched", options({}, {}, {}, true, "f"), false, {"pw"}, false, "", "",
         "f", noEmail, {}, {}},
        {"everything asked at the terminal", options({}, {}, {}, false, {}), true, {"me@x ", "pw ", "c.json "}, true,
         "me@x", "pw", QDir::currentPath() + "/c.json", {}, {},
         {"Enter your e-mail:", "Enter your password:", "Enter path to configuration json:"}},
        {"no file and no terminal", options("u@x", "p", {}, false, {}), false, {}, false, "u@x", "p", "",
         "a configuration file is required (--file)", {warning}, {}},
        {"missing password file", options("u@x", "p", dir.filePath("nope"), false, "f"), false, {}, false, "u@x", "p",
         "f", "cannot read " + dir.filePath("nope") + ": No such file or directory", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedInput input{c.lines, {}, {}, c.terminal};
        CommandLineOptions resolved = c.options;
        QStringList warnings;
        QString error;
        EXPECT_EQ(cli::ResolveInputs(resolved, input.Sources(), true, &warnings, &error, true), c.ok);
        EXPECT_EQ(resolved.email, c.email);
        EXPECT_EQ(resolved.password, c.password);
        EXPECT_EQ(resolved.file, c.file);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(input.prompts, c.prompts);
    }
}

TEST(CommandLineInputsTest, OnlyThePasswordPromptReadsHidden)
{
    ScriptedInput input{{"me@x", "pw", "c.json"}};
    CommandLineOptions options;
    ASSERT_TRUE(cli::ResolveInputs(options, input.Sources(), true, nullptr, nullptr, true));
    EXPECT_EQ(input.hiddenReads, QStringList{"Enter your password:"});
}

TEST(CommandLineInputsTest, WithoutCredentialsTheyAreNeitherAskedNorTrimmed)
{
    ScriptedInput input{{"c.json"}};
    CommandLineOptions options;
    options.email = "me@x ";
    options.password = "pw ";
    QStringList warnings;
    ASSERT_TRUE(cli::ResolveInputs(options, input.Sources(), false, &warnings, nullptr, true));
    EXPECT_EQ(options.email, "me@x ");
    EXPECT_EQ(options.password, "pw ");
    EXPECT_EQ(options.file, QDir::currentPath() + "/c.json");
    EXPECT_TRUE(warnings.isEmpty());
}
