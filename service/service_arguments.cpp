#include "service_arguments.h"

#include <QFileInfo>

namespace service {

Arguments ParseArguments(const QStringList& arguments) {
    Arguments parsed;
    const struct {
        const char* name;
        bool Arguments::*flag;
    } flags[] = {
        {"--console", &Arguments::console},
        {"-h", &Arguments::help},
        {"--help", &Arguments::help},
        {"--wake", &Arguments::wake},
        {"--sign-out", &Arguments::signOut},
    };
    const struct {
        const char* name;
        QString Arguments::*value;
        bool isPath;
    } valued[] = {
        {"--sign-out-settings", &Arguments::signOutSettings, true},
        {"--state-root", &Arguments::stateRoot, true},
        {"--form-configs", &Arguments::formConfigs, true},
        {"--ipc-group", &Arguments::ipcGroup, false},
        {"--ipc-endpoint", &Arguments::ipcEndpoint, true},
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        bool known = false;
        for (const auto& option : flags) {
            if (argument == QLatin1String(option.name)) {
                parsed.*option.flag = true;
                known = true;
                break;
            }
        }
        if (known)
            continue;
        for (const auto& option : valued) {
            // The next argument is the value, whatever it looks like.
            if (argument == QLatin1String(option.name) && i + 1 < arguments.size()) {
                const QString& value = arguments.at(++i);
                // Paths hold against the working directory of the start, and
                // a socket name without a leading slash would otherwise land
                // under the temporary directory.
                parsed.*option.value = option.isPath && !value.isEmpty() ? QFileInfo(value).absoluteFilePath() : value;
                known = true;
                break;
            }
        }
        if (!known) {
            parsed.error = QStringLiteral("unknown or incomplete option '%1'").arg(argument);
            break;
        }
    }
    return parsed;
}

const char* UsageText() {
    return "Usage: korvane_service [--console] [--state-root DIR] [--form-configs DIR] [--ipc-group GROUP]\n"
           "                          [--ipc-endpoint PATH]\n"
           "       korvane_service --sign-out [--state-root DIR]\n"
           "       korvane_service --sign-out-settings FILE\n"
           "\n"
           "  --console           Run in the foreground instead of as a managed service.\n"
           "  --wake              Answer wake requests on wake.sock (systemd socket activation).\n"
           "  --state-root DIR    Use DIR/config and DIR/state instead of the machine locations.\n"
           "  --form-configs DIR  Directory with the protocol form schemas\n"
           "                      (default: form_configs next to the executable).\n"
           "  --ipc-group GROUP   Grant GROUP local service administration access (Unix).\n"
           "  --ipc-endpoint PATH Listen on PATH instead of the default socket or pipe name.\n"
           "  --sign-out          Sign out the session the service saved, then exit. The service must\n"
           "                      not be running.\n"
           "  --sign-out-settings FILE\n"
           "                      Sign out the session a desktop account saved in its settings FILE,\n"
           "                      then exit.\n";
}

}  // namespace service
