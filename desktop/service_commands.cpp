// The --service commands: one request to the installed service, its answer
// printed.
#include "cli_application.h"

#include "configuration_document.h"
#include "configuration_file.h"
#include "console_text.h"
#include "service_client.h"
#include "service_connection.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

namespace cli {

namespace {

constexpr int kCallTimeoutMs = 10000;
constexpr int kSignInTimeoutMs = 60000;

struct ServiceCommand {
    const char* name;
    const char* method;
};

constexpr ServiceCommand kCommands[] = {
    {"status", "health"},           {"config", "configuration.get"}, {"apply", "configuration.apply"},
    {"sign-in", "auth.signIn"},     {"sign-out", "auth.signOut"},    {"stop", "service.stop"},
};

const ServiceCommand* FindCommand(const QString& typed)
{
    const QString name = typed.toLower();
    for (const ServiceCommand& command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// Names the Ids of protocols that have none after the protocol's name. The
// decoder would give them new random Ids on every read, so applying the same
// file twice would never find the configuration unchanged.
QJsonDocument WithStableIds(const QJsonDocument& document)
{
    static const QUuid kNamespace = QUuid::fromString(QStringLiteral("8d6f2f3e-4a55-4c1b-9f38-2f1d6b0c7a41"));
    if (!document.isObject())
        return document;
    QJsonObject root = document.object();
    const bool wrapped = root.contains(QStringLiteral("schemaVersion"));
    QJsonObject protocols = wrapped ? root.value(QStringLiteral("protocols")).toObject() : root;
    for (auto it = protocols.begin(); it != protocols.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        if (!it.value().isObject() || !entry.value(QStringLiteral("Id")).toString().isEmpty())
            continue;
        entry.insert(QStringLiteral("Id"), QUuid::createUuidV5(kNamespace, it.key()).toString(QUuid::WithoutBraces));
        it.value() = entry;
    }
    if (!wrapped)
        return QJsonDocument(protocols);
    if (root.value(QStringLiteral("protocols")).isObject())
        root.insert(QStringLiteral("protocols"), protocols);
    return QJsonDocument(root);
}

// The protocol map of the configuration file for "apply"; nothing (and the
// reason written) when there is none. A file above the largest frame the
// service accepts is refused before it is read.
std::optional<QJsonObject> ProtocolsToApply(const QString& path, qint64 mostBytes)
{
    if (path.isEmpty()) {
        WriteError(QStringLiteral("apply needs the configuration file: --file <path>"));
        return std::nullopt;
    }
    QString error;
    const std::optional<ConfigurationFile> json = ReadConfigurationFile(
        path, mostBytes, QStringLiteral("%1 is %2 bytes; the service accepts at most %3"), &error);
    if (!json) {
        WriteError(error);
        return std::nullopt;
    }
    // Names given twice are looked for in the file as written, which its
    // parsed form no longer shows.
    const std::optional<runtime::ConfigurationDocument> document =
        runtime::DecodeConfiguration(WithStableIds(json->document), json->bytes, &error);
    if (!document) {
        WriteError(QStringLiteral("%1 is not a Korvane configuration: %2").arg(path, error));
        return std::nullopt;
    }
    return document->protocols;
}

}  // namespace

int CliApplication::RunServiceQuery()
{
    ipc::ServiceClient client;
    const std::optional<qint64> mostFrameBytes = ConnectToService(client, options);
    if (!mostFrameBytes)
        return 1;
    const ServiceCommand* command = FindCommand(options.service);
    if (!command) {
        WriteError(QStringLiteral("Unknown service command '%1'; use status, config, apply, sign-in, sign-out or "
                                  "stop.")
                       .arg(options.service));
        return 2;
    }

    const QLatin1String name(command->name);
    QJsonObject params;
    if (name == QLatin1String("sign-in")) {
        QStringList warnings;
        QString error;
        if (!ResolveInputs(options, sources, true, &warnings, &error, false)) {
            WriteError(error);
            return 2;
        }
        WriteWarnings(warnings);
        params = {{QStringLiteral("email"), options.email}, {QStringLiteral("password"), options.password}};
    } else if (name == QLatin1String("apply")) {
        const std::optional<QJsonObject> protocols = ProtocolsToApply(options.file, *mostFrameBytes);
        if (!protocols)
            return 2;
        params = {{QStringLiteral("protocols"), *protocols}};
    }

    const int timeoutMs = name == QLatin1String("sign-in") ? kSignInTimeoutMs : kCallTimeoutMs;
    const ipc::Response response =
        client.Call(QString::fromLatin1(command->method), params, std::nullopt, timeoutMs);
    if (!response.ok) {
        WriteError(QStringLiteral("The service refused the request: %1: %2")
                       .arg(response.error.code, response.error.message));
        return 1;
    }
    if (name == QLatin1String("config")) {
        // The whole versioned document, so that "apply" takes it back as is.
        runtime::ConfigurationDocument document;
        document.revision = static_cast<quint64>(response.result.value(QStringLiteral("revision")).toDouble());
        document.savedAt = QDateTime::fromString(response.result.value(QStringLiteral("savedAt")).toString(),
                                                 Qt::ISODateWithMs);
        document.protocols = response.result.value(QStringLiteral("protocols")).toObject();
        WriteLine(stdout, QString::fromUtf8(runtime::EncodeConfiguration(document)));
        return 0;
    }
    if (!response.result.isEmpty())
        WriteLine(stdout, QString::fromUtf8(QJsonDocument(response.result).toJson(QJsonDocument::Indented)));
    // Unlike the window's changes, an apply is not checked against what
    // others changed since the file was read: the file is the new set.
    if (name == QLatin1String("apply") && response.result.value(QStringLiteral("outcome")) == QLatin1String("applied"))
        WriteLine(stderr, QStringLiteral("The file replaced the whole configuration; changes made at the service since "
                                         "it was read are not kept."));
    return 0;
}

}  // namespace cli
