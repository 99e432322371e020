#include "service_options.h"

#include "data_paths.h"
#include "log_paths.h"
#include "private_files.h"

#include <QCoreApplication>
#include <QDir>

namespace service {

ServiceOptions BuildOptions(const Arguments& arguments) {
    ServiceOptions options;
    if (!arguments.stateRoot.isEmpty())
        options.paths = runtime::ServicePaths::UnderRoot(arguments.stateRoot);
    options.ipcGroup = arguments.ipcGroup;
    if (!arguments.ipcEndpoint.isEmpty())
        options.paths.ipcEndpoint = arguments.ipcEndpoint;
    options.formConfigsDirectory = !arguments.formConfigs.isEmpty()
                                       ? arguments.formConfigs
                                       : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("form_configs"));
    return options;
}

QString SessionFilePath(const runtime::ServicePaths& paths) {
    return QDir(paths.stateDirectory).filePath(QStringLiteral("session.ini"));
}

QString AccessFilePath(const runtime::ServicePaths& paths) {
    return QDir(paths.configDirectory).filePath(QStringLiteral("access.json"));
}

void UseStateDirectory(const runtime::ServicePaths& paths) {
    // The log manager makes its directories as soon as it starts; the state
    // directory above them must be private from the outset.
    runtime::MakePrivateDirectory(paths.stateDirectory);
    LogPaths::SetRoot(QDir(paths.stateDirectory).filePath(QStringLiteral("logs")));
    DataPaths::SetRoot(paths.stateDirectory);
}

}  // namespace service
