// Drives the configuration store and the machine credential store the way
// the service persists its configuration:
//   kv_store --state-root DIR --form-configs DIR save FILE   extract secrets, save, prune
//   kv_store --state-root DIR --form-configs DIR load        load and resolve secrets
//   kv_store --state-root DIR --form-configs DIR keys        list the credential store's keys
#include "configuration_store.h"
#include "machine_credential_store.h"
#include "secret_fields.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream& Out()
{
    static QTextStream stream(stdout);
    return stream;
}

int Fail(const QString& message)
{
    QTextStream(stderr) << message << Qt::endl;
    return 1;
}

const char* OutcomeName(runtime::ConfigurationStore::SaveResult::Outcome outcome)
{
    using Outcome = runtime::ConfigurationStore::SaveResult::Outcome;
    switch (outcome) {
    case Outcome::Saved:
        return "Saved";
    case Outcome::Unchanged:
        return "Unchanged";
    case Outcome::Failed:
        break;
    }
    return "Failed";
}

const char* SourceName(runtime::ConfigurationStore::LoadResult::Source source)
{
    using Source = runtime::ConfigurationStore::LoadResult::Source;
    switch (source) {
    case Source::Active:
        return "Active";
    case Source::LastKnownGood:
        return "LastKnownGood";
    case Source::None:
        break;
    }
    return "None";
}

int Save(const QString& file, runtime::ConfigurationStore& configuration, const runtime::SecretFieldCatalog& catalogue,
         CredentialStore& store)
{
    QString error;
    const auto input = runtime::ConfigurationStore::ReadFile(file, &error);
    if (!input)
        return Fail(QStringLiteral("cannot read %1: %2").arg(file, error));
    configuration.Load();
    QJsonObject protocols = input->protocols;
    QStringList written;
    const auto rollBack = [&] {
        for (const QString& key : written)
            store.Remove(key);
    };
    if (!runtime::ExtractSecrets(protocols, catalogue, store, &error,
                                 configuration.LastSavedProtocols().value_or(QJsonObject()), &written)) {
        rollBack();
        return Fail(error);
    }
    const auto result = configuration.Save(protocols, false);
    if (result.outcome == runtime::ConfigurationStore::SaveResult::Outcome::Failed)
        rollBack();
    else
        runtime::PruneUnreferencedSecrets(protocols, store, configuration.LastKnownGoodProtocols());
    Out() << "outcome=" << OutcomeName(result.outcome) << " revision=" << result.revision
          << " message=" << result.message << Qt::endl;
    return result.outcome == runtime::ConfigurationStore::SaveResult::Outcome::Failed ? 1 : 0;
}

int Load(runtime::ConfigurationStore& configuration, const CredentialStore& store)
{
    const auto result = configuration.Load();
    QJsonObject protocols = result.document.protocols;
    QStringList missing;
    runtime::ResolveSecrets(protocols, store, &missing);
    Out() << "source=" << SourceName(result.source) << Qt::endl
          << "warning=" << result.warning << Qt::endl
          << "revision=" << result.document.revision << Qt::endl
          << "missing=" << missing.join(QLatin1Char(',')) << Qt::endl
          << "protocols=" << QJsonDocument(protocols).toJson(QJsonDocument::Compact) << Qt::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("state-root"), QStringLiteral("Root of config/ and state/."), QStringLiteral("DIR")});
    parser.addOption(
        {QStringLiteral("form-configs"), QStringLiteral("Directory of the protocol form schemas."), QStringLiteral("DIR")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("save FILE | load | keys"));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    if (!parser.isSet(QStringLiteral("state-root")) || arguments.isEmpty())
        return Fail(parser.helpText());

    const runtime::ServicePaths paths = runtime::ServicePaths::UnderRoot(parser.value(QStringLiteral("state-root")));
    const QString formConfigs = parser.value(QStringLiteral("form-configs"));
    const auto catalogue = runtime::SecretFieldCatalog::FromFormConfigDirectory(formConfigs);
    if (catalogue.keys.isEmpty())
        return Fail(QStringLiteral("no protocol form schemas found in '%1'").arg(formConfigs));
    QString error;
    const auto store = runtime::CreateMachineCredentialStore(paths.stateDirectory, &error);
    if (!store)
        return Fail(QStringLiteral("cannot open the credential store: %1").arg(error));
    runtime::ConfigurationStore configuration(paths);

    const QString command = arguments.first();
    if (command == QLatin1String("save") && arguments.size() == 2)
        return Save(arguments.at(1), configuration, catalogue, *store);
    if (command == QLatin1String("load") && arguments.size() == 1)
        return Load(configuration, *store);
    if (command == QLatin1String("keys") && arguments.size() == 1) {
        for (const QString& key : store->Keys())
            Out() << key << Qt::endl;
        return 0;
    }
    return Fail(parser.helpText());
}
