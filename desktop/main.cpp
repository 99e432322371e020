// Entry of the desktop program: the command-line mode, or the graphical
// interface.
#include "application_identity.h"
#include "cli_application.h"
#include "command_line_options.h"
#include "window/graphical_start.h"
#include "standard_input.h"
#include "teardown_bound.h"

#include <QCoreApplication>

#include <memory>

namespace {

QStringList ArgumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void StartApplication(QCoreApplication& app, cli::CommandLineParser& parser)
{
    cli::SetApplicationIdentity();
    cli::ApplySettingsDirectory();
    // Help, version and parse errors print and end the process here.
    parser.Process(app.arguments());
}

int RunCommandLine(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::CommandLineParser parser;
    StartApplication(app, parser);
    // The run in process stops the log itself; a service command never
    // starts one, so it makes no log folders.
    auto application = std::make_unique<cli::CliApplication>(parser.Options(), cli::StandardInput());
    const int status = application->Run();
    application.reset();
    // A run in process has stopped its protocols and flushed its log: the
    // look-ups they left must not hold the exit that an interrupt asked for.
    runtime::BoundTeardown(status, runtime::kTeardownBound);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    cli::SetOrganisation();
    cli::CommandLineParser early;
    const bool parsed = early.Parse(ArgumentList(argc, argv));
    if (parsed) {
        const cli::CommandLineOptions options = early.Options();
        if (options.IsCliMode() || !options.service.isEmpty())
            return RunCommandLine(argc, argv);
    }
    return gui::RunGraphical(argc, argv);
}
