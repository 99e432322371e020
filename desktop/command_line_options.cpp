#include "command_line_options.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace cli {

namespace {

QString Text(const char* source)
{
    return QCoreApplication::translate("main", source);
}

}  // namespace

QString AbsolutePath(const QString& path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

bool CommandLineOptions::IsCliMode() const
{
    return mode == QLatin1String("cli");
}

CommandLineParser::CommandLineParser()
    : modeOption({QStringLiteral("m"), QStringLiteral("mode")}, Text("Run mode: 'cli' or 'gui'."),
                 QStringLiteral("mode")),
      emailOption(QStringLiteral("email"), Text("User email for login."), QStringLiteral("email")),
      passwordOption(QStringLiteral("password"), Text("Password for login."), QStringLiteral("password")),
      fileOption(QStringLiteral("file"), Text("Path to configuration JSON file."), QStringLiteral("file")),
      passwordFileOption(QStringLiteral("password-file"),
                         Text("Read the password from the first line of this file."), QStringLiteral("path")),
      passwordStdinOption(QStringLiteral("password-stdin"),
                          Text("Read the password from the first line of standard input.")),
      serviceOption(QStringLiteral("service"),
                    Text("Query or control the installed service: status, config, apply, sign-in, sign-out or "
                         "stop. apply replaces the whole configuration with the file's."),
                    QStringLiteral("command")),
      serviceEndpointOption(QStringLiteral("service-endpoint"), Text("Local endpoint of the installed service."),
                            QStringLiteral("endpoint"))
{
    parser.setApplicationDescription(QStringLiteral("Korvane - Protocol Integration Tool"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({modeOption, emailOption, passwordOption, fileOption, passwordFileOption, passwordStdinOption,
                       serviceOption, serviceEndpointOption});
}

bool CommandLineParser::Parse(const QStringList& arguments)
{
    return parser.parse(arguments);
}

void CommandLineParser::Process(const QStringList& arguments)
{
    parser.process(arguments);
}

QString CommandLineParser::ErrorText() const
{
    return parser.errorText();
}

CommandLineOptions CommandLineParser::Options() const
{
    CommandLineOptions options;
    options.mode = parser.value(modeOption);
    options.email = parser.value(emailOption);
    options.password = parser.value(passwordOption);
    options.file = AbsolutePath(parser.value(fileOption));
    options.passwordFile = AbsolutePath(parser.value(passwordFileOption));
    options.passwordStdin = parser.isSet(passwordStdinOption);
    options.service = parser.value(serviceOption);
    options.serviceEndpoint = AbsolutePath(parser.value(serviceEndpointOption));
    return options;
}

}  // namespace cli
