#pragma once

#include "command_line_inputs.h"
#include "command_line_options.h"

#include <QObject>

namespace cli {

// The command-line mode: with --service, one request to the installed
// service; otherwise the whole runtime in this process, signed in, running the
// protocols of a configuration file until SIGINT, SIGTERM or a sign-out.
class CliApplication : public QObject {
    Q_OBJECT

public:
    CliApplication(CommandLineOptions options, InputSources sources, QObject* parent = nullptr);

    // 0 ran and shut down; 1 sign-in failed or nothing to run; 2 inputs
    // missing; 3 the service or another runtime owns the configuration.
    int Run();
    // 0 answered; 1 unreachable or refused; 2 bad command or inputs.
    int RunServiceQuery();

private:
    CommandLineOptions options;
    InputSources sources;
};

}  // namespace cli
