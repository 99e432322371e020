// The runtime controller's protocol and configuration operations: listing,
// editing, importing, applying and saving the live protocol set.
#include "runtime_controller.h"

#include "added_links.h"
#include "configuration_document.h"
#include "link_destinations.h"
#include "log_manager.h"
#include "off_thread.h"
#include "protocol_entry_comparison.h"
#include "protocol_manager.h"
#include "protocol_json.h"
#include "protocol_settings_check.h"
#include "report_settings_check.h"
#include "script_paths.h"
#include "staging_memo.h"
#include "tag_names.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QTimer>

namespace runtime {

namespace {

const QString kShuttingDown = QStringLiteral("runtime is shutting down");
const QString kApplication = QStringLiteral("Application");
const QString kApplicationType = QStringLiteral("APP");

void LogApplicationError(const QString& message, const QString& code = {}, const QString& details = {})
{
    LogManager::Instance()->logError(kApplication, kApplicationType, message, code, details);
}

RuntimeController::ChangeResult Refuse(const QString& message)
{
    return {false, message};
}

QJsonObject Wrapped(const QString& name, const QJsonObject& entry)
{
    return QJsonObject{{name, entry}};
}

const QString kSettings = QStringLiteral("CustomData");

// The entry with its "ConnectionData" folded into its "CustomData", where
// every check, mask and secret store looks: settings are the same settings
// under either member.
QJsonObject WithSettingsFolded(const QString& name, const QJsonObject& entry)
{
    QJsonObject wrapped = Wrapped(name, entry);
    NormalizeLegacyConnectionData(wrapped);
    return wrapped.value(name).toObject();
}

// The members of object of the given names.
QJsonObject Members(const QJsonObject& object, const QStringList& names)
{
    QJsonObject members;
    for (const QString& name : names)
        members.insert(name, object.value(name));
    return members;
}

// The settings of after that before lacks or holds otherwise: a change is
// checked for what it changes, not for what a file already held.
QJsonObject ChangedMembers(const QJsonObject& after, const QJsonObject& before)
{
    QJsonObject changed;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (before.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    return changed;
}

// The report configurations after a change, as far as checking the change
// needs them: of those it added or changed what it gave them, every other by
// its name alone, so that a name given twice is still found. The rest was
// checked when it came, and converting megabytes of items at every save
// would hold the main thread for nothing.
QJsonArray ConfigurationsToCheck(const ReportSettingsChange& change, const QVariantList& configs)
{
    QHash<QString, QVariant> given;
    for (const QVariant& config : change.configs)
        given.insert(config.toMap().value(kReportNameMember).toString(), config);
    QJsonArray checked;
    for (const QVariant& config : configs) {
        const bool map = config.metaType() == QMetaType::fromType<QVariantMap>();
        const QVariant name = map ? config.toMap().value(kReportNameMember) : QVariant();
        const auto changed = map ? given.constFind(name.toString()) : given.constEnd();
        if (!map)
            checked.append(QJsonValue::fromVariant(config));
        else if (changed != given.constEnd())
            checked.append(QJsonValue::fromVariant(*changed));
        else
            checked.append(QJsonObject{{kReportNameMember, QJsonValue::fromVariant(name)}});
    }
    return checked;
}

// Of a protocol whose report settings a change was applied to, the settings
// the change gave: the rest of its settings, which can run to megabytes,
// were checked when they came.
QJsonObject ChangedReportSettings(const ReportSettingsChange& change, const ProtocolData& data)
{
    QJsonObject settings;
    for (auto it = change.settings.constBegin(); it != change.settings.constEnd(); ++it)
        settings.insert(it.key(), QJsonValue::fromVariant(data.customData.value(it.key())));
    if (!change.configs.isEmpty() || !change.removed.isEmpty())
        settings.insert(kReportConfigsSetting,
                        ConfigurationsToCheck(change, data.customData.value(kReportConfigsSetting).toList()));
    return settings;
}

// Whether an entry may hold report settings a live protocol of its name
// already has: only one of a type that runs reports can.
bool RunsReports(const QJsonObject& entry)
{
    return ProtocolIf::GetProtocolTypeFromString(entry.value(QStringLiteral("Type")).toString())
           == ProtocolType::SqlDatabase;
}

}  // namespace

QJsonObject RuntimeController::Unchecked(const QJsonObject& protocols, const QHash<QString, QByteArray>& digests) const
{
    QJsonObject unchecked;
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        const auto checked = checkedEntries.constFind(it.key());
        if (checked == checkedEntries.cend() || *checked != digests.value(it.key()))
            unchecked.insert(it.key(), it.value());
    }
    return unchecked;
}

void RuntimeController::AttachConfigurationStore(const ServicePaths& paths)
{
    configurationStore = std::make_unique<ConfigurationStore>(paths);
}

void RuntimeController::AttachCredentialStore(std::shared_ptr<CredentialStore> store, SecretFieldCatalog catalog)
{
    credentialStore = std::move(store);
    secretCatalog = std::move(catalog);
    // Entries were masked by the catalogue before.
    listingWriter = std::make_shared<ProtocolListingWriter>(secretCatalog);
}

std::optional<QString> RuntimeController::UnsavableSecret(const QList<ProtocolData>& staged) const
{
    if (!configurationStore || !credentialStore)
        return std::nullopt;
    // Only protocols without an identifier can fail; every other is left
    // unconverted.
    QJsonObject unidentified;
    for (const ProtocolData& data : staged) {
        if (data.customData.value(ProtocolJson::kIdSetting).toString().isEmpty())
            unidentified.insert(data.name, ProtocolManager::ProtocolDataToJson(data));
    }
    return SecretWithoutStableId(unidentified, secretCatalog);
}

std::optional<QString> RuntimeController::RefusedSetting(const QString& name, const QString& type,
                                                         const QJsonObject& changed, const QJsonObject& after) const
{
    if (auto secret = SecretThatIsNotText(Wrapped(name, {{kSettings, changed}}), secretCatalog))
        return secret;
    if (auto misplaced = Protocols::ReportSettingWithoutRunner(name, type, changed))
        return misplaced;
    return Protocols::BadReportSetting(name, changed, after);
}

std::optional<QString> RuntimeController::RefusedReportChange(const QJsonObject& entries,
                                                              const QHash<QString, QJsonObject>& live) const
{
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QJsonObject entry = WithSettingsFolded(it.key(), it.value().toObject());
        const QJsonObject settings = entry.value(kSettings).toObject();
        if (auto refused = RefusedSetting(it.key(), entry.value(QStringLiteral("Type")).toString(),
                                          ChangedMembers(settings, live.value(it.key())), settings))
            return refused;
    }
    return std::nullopt;
}

QList<ListedProtocol> RuntimeController::ListedProtocols() const
{
    QList<ListedProtocol> listed;
    const QStringList names = protocolManager->Instances().keys();
    for (const QString& name : names) {
        const std::optional<ProtocolData> data = LiveProperties(name);
        if (!data)
            continue;
        listed.append(Listed(name, protocolManager->LiveProtocolToJson(*data), data->connected, refusedAtLoad.value(name)));
    }
    return listed;
}

QJsonArray RuntimeController::ProtocolsSnapshot()
{
    QJsonArray snapshot;
    for (const ListedProtocol& protocol : ListedProtocols())
        snapshot.append(ListedEntry(protocol, secretCatalog));
    return snapshot;
}

ListingSnapshot RuntimeController::SnapshotForListing() const
{
    ListingSnapshot snapshot{ConfigurationRevision(), {}};
    const QMap<QString, std::shared_ptr<ProtocolIf>>& instances = protocolManager->Instances();
    snapshot.properties.reserve(instances.size());
    for (auto it = instances.cbegin(); it != instances.cend(); ++it)
        snapshot.properties.append({it.key(), it.value()->GetProperties(), refusedAtLoad.value(it.key())});
    return snapshot;
}

QJsonObject RuntimeController::RedactedConfiguration()
{
    QJsonObject configuration = protocolManager->GetJsonConfig();
    const QJsonObject previous = configurationStore ? configurationStore->LastSavedSecretReferences() : QJsonObject();
    RedactSecrets(configuration, secretCatalog, previous, credentialStore.get());
    return configuration;
}

quint64 RuntimeController::ConfigurationRevision() const
{
    return configurationStore ? configurationStore->Revision() : 0;
}

QDateTime RuntimeController::ConfigurationSavedAt() const
{
    return configurationStore ? configurationStore->SavedAt() : QDateTime();
}

RuntimeController::ChangeResult RuntimeController::UpsertProtocol(const QString& previousName, const QString& name,
                                                                  QJsonObject protocol, qint64 answerLimitBytes)
{
    if (!acceptingChanges)
        return Refuse(kShuttingDown);
    if (name.isEmpty())
        return Refuse(QStringLiteral("a protocol needs a name"));
    const bool existing = !previousName.isEmpty() && protocolManager->NameExists(previousName);
    if (!previousName.isEmpty() && !existing)
        return Refuse(QStringLiteral("protocol '%1' does not exist").arg(previousName));
    if (name != previousName && protocolManager->NameExists(name))
        return Refuse(QStringLiteral("a protocol called '%1' already exists").arg(name));
    if (const std::optional<QString> misshapen = SettingsNotAnObject(name, protocol))
        return Refuse(*misshapen);
    protocol = WithSettingsFolded(name, protocol);

    QJsonObject current;
    ProtocolStatus liveStatus = ProtocolStatus::NotConnected;
    std::optional<ProtocolData> live;
    if (existing) {
        live = LiveProperties(previousName);
        if (!live)
            return Refuse(QStringLiteral("protocol '%1' does not exist").arg(previousName));
        current = protocolManager->LiveProtocolToJson(*live);
        liveStatus = live->connected;
        RestoreMaskedSecrets(protocol, current, secretCatalog);
    }
    if (credentialStore) {
        QJsonObject wrapped = Wrapped(name, protocol);
        ResolveSecrets(wrapped, *credentialStore, nullptr);
        protocol = wrapped.value(name).toObject();
    }
    if (protocol.value(QStringLiteral("Id")).toString().isEmpty())
        protocol.insert(QStringLiteral("Id"), existing ? current.value(QStringLiteral("Id")).toString() : QString());
    {
        QJsonObject wrapped = Wrapped(name, protocol);
        EnsureProtocolIds(wrapped);
        protocol = wrapped.value(name).toObject();
    }

    // The other protocols are live and were staged when they came; only the
    // entry itself is staged now, among them.
    const QList<ProtocolData> running = protocolManager->Snapshots();
    QJsonObject candidate = protocolManager->LiveProtocolsToJson(running);
    if (existing)
        candidate.remove(previousName);
    candidate.insert(name, protocol);
    if (const std::optional<QString> unnamed = UnnamedOrRepeatedTag(Wrapped(name, protocol)))
        return Refuse(*unnamed);
    const QJsonObject settings = protocol.value(kSettings).toObject();
    if (const std::optional<QString> refused =
            RefusedSetting(name, protocol.value(QStringLiteral("Type")).toString(),
                           ChangedMembers(settings, current.value(kSettings).toObject()), settings))
        return Refuse(*refused);
    if (const std::optional<QString> refused = RefusedFormSetting(name, protocol))
        return Refuse(*refused);
    ProtocolData data;
    if (const std::optional<QString> error = ProtocolManager::StageProtocolJson(candidate, name, data))
        return Refuse(*error);
    // A renamed protocol's old name is gone once the change is made.
    const auto exists = [this, &previousName, existing](const QString& protocol) {
        return protocolManager->NameExists(protocol) && !(existing && protocol == previousName);
    };
    if (const std::optional<QString> dangling = AddedLinkToMissingProtocol(data, live ? &*live : nullptr, exists))
        return Refuse(*dangling);
    if (const std::optional<QString> unsavable = UnsavableSecret({data}))
        return Refuse(*unsavable);
    if (auto tooLarge = TooLargeWith(running, existing ? previousName : QString(), data, answerLimitBytes))
        return Refuse(*tooLarge);
    data.connected = existing ? liveStatus
                              : static_cast<ProtocolStatus>(protocol.value(QStringLiteral("Status")).toInt(0));

    if (existing) {
        if (!protocolManager->SetProtocolData(previousName, data, name != previousName))
            return Refuse(QStringLiteral("protocol '%1' refused the change").arg(previousName));
        refusedAtLoad.remove(previousName);
    } else {
        const bool connect = data.connected == ProtocolStatus::Connected;
        protocolManager->CreateNewProtocolInstance(name, data.type, data);
        if (connect) {
            if (const std::shared_ptr<ProtocolIf> created = protocolManager->Instances().value(name))
                created->Connect();
        }
    }
    return {true, {}};
}

std::optional<QString> RuntimeController::TooLargeWith(const QList<ProtocolData>& running, const QString& replaced,
                                                      const ProtocolData& data, qint64 limitBytes)
{
    if (limitBytes <= 0)
        return std::nullopt;
    QMap<QString, ProtocolData> after;
    for (const ProtocolData& other : running) {
        if (other.name != replaced)
            after.insert(other.name, other);
    }
    after.insert(data.name, data);
    return answerSizes.LimitExceeded(after.values(), secretCatalog, limitBytes);
}

RuntimeController::ChangeResult RuntimeController::ChangeReportSettings(const QString& name,
                                                                        ReportSettingsChange change,
                                                                        qint64 answerLimitBytes)
{
    if (!acceptingChanges)
        return Refuse(kShuttingDown);
    const std::optional<ProtocolData> live = LiveProperties(name);
    if (!live)
        return Refuse(QStringLiteral("protocol '%1' does not exist").arg(name));
    // Secrets as an upsert takes them: a mask sent back keeps the live
    // value, a reference is read from the store. Only the secrets among the
    // changed settings are looked at.
    QJsonObject liveSecrets;
    for (const QString& key : std::as_const(secretCatalog.keys)) {
        if (change.settings.contains(key))
            liveSecrets.insert(key, live->customData.value(key).toString());
    }
    if (!liveSecrets.isEmpty()) {
        QJsonObject entry{{QStringLiteral("CustomData"), QJsonObject::fromVariantMap(change.settings)}};
        RestoreMaskedSecrets(entry, {{QStringLiteral("CustomData"), liveSecrets}}, secretCatalog);
        if (credentialStore) {
            QJsonObject wrapped = Wrapped(name, entry);
            ResolveSecrets(wrapped, *credentialStore, nullptr);
            entry = wrapped.value(name).toObject();
        }
        change.settings = entry.value(QStringLiteral("CustomData")).toObject().toVariantMap();
    }
    ProtocolData data = *live;
    change.ApplyTo(data.customData);
    if (const std::optional<QString> refused = RefusedSetting(
            name, ProtocolIf::GetStringTypeFromProtocolType(data.type), ChangedReportSettings(change, data),
            {{QStringLiteral("AiReportFrequency"), QJsonValue::fromVariant(data.customData.value(QStringLiteral("AiReportFrequency")))}}))
        return Refuse(*refused);
    ProtocolIf::NormalizeProtocolData(data);
    data.changed = true;
    if (const std::optional<QString> unsavable = UnsavableSecret({data}))
        return Refuse(*unsavable);
    if (auto tooLarge = TooLargeWith(protocolManager->Snapshots(), name, data, answerLimitBytes))
        return Refuse(*tooLarge);
    if (!protocolManager->SetProtocolData(name, data, false))
        return Refuse(QStringLiteral("protocol '%1' refused the change").arg(name));
    return {true, {}};
}

RuntimeController::ChangeResult RuntimeController::SetProtocolConnected(const QString& name, bool connected)
{
    if (!acceptingChanges)
        return Refuse(kShuttingDown);
    const std::shared_ptr<ProtocolIf> instance = protocolManager->Instances().value(name);
    if (!instance)
        return Refuse(QStringLiteral("protocol '%1' does not exist").arg(name));
    if (connected && refusedAtLoad.contains(name))
        return Refuse(refusedAtLoad.value(name));
    if (connected)
        instance->Connect();
    else
        instance->Disconnect();
    return {true, {}};
}

RuntimeController::ChangeResult RuntimeController::ImportProtocols(const QJsonObject& protocols,
                                                                   qint64 answerLimitBytes)
{
    if (!acceptingChanges)
        return Refuse(kShuttingDown);
    // The imported protocols join the live ones: links may lead to either.
    const QStringList imported = protocols.keys();
    QSet<QString> names(imported.cbegin(), imported.cend());
    QHash<QString, QJsonObject> liveReports;
    const QMap<QString, std::shared_ptr<ProtocolIf>>& instances = protocolManager->Instances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        names.insert(it.key());
        if (protocols.contains(it.key()) && RunsReports(protocols.value(it.key()).toObject())) {
            if (const std::optional<ProtocolData> live = LiveProperties(it.key()))
                liveReports.insert(it.key(), Protocols::ReportSettingsOf(live->customData));
        }
    }
    if (const std::optional<QString> refused = RefusedReportChange(protocols, liveReports))
        return Refuse(*refused);
    if (const std::optional<QString> refused = FirstRefusedFormSetting(protocols))
        return Refuse(*refused);
    QJsonObject copy = protocols;
    EnsureProtocolIds(copy);
    NormalizeLegacyConnectionData(copy);
    if (credentialStore)
        ResolveSecrets(copy, *credentialStore, nullptr);
    // The imported protocols join the live set, replacing those of the same
    // names, once every check has passed.
    if (const std::optional<QString> unnamed = UnnamedOrRepeatedTag(copy))
        return Refuse(*unnamed);
    if (const std::optional<QString> unlinked = LinkToMissingProtocol(copy, names))
        return Refuse(*unlinked);
    if (const std::optional<QString> refused = SecretThatIsNotText(copy, secretCatalog))
        return Refuse(*refused);
    StagedConfiguration staged;
    if (const std::optional<QString> error = ProtocolManager::StageJsonConfig(copy, staged))
        return Refuse(*error);
    if (const std::optional<QString> unsavable = UnsavableSecret(staged.protocols))
        return Refuse(*unsavable);
    if (answerLimitBytes > 0) {
        QMap<QString, ProtocolData> candidate;
        for (const ProtocolData& data : protocolManager->Snapshots())
            candidate.insert(data.name, data);
        for (const ProtocolData& data : std::as_const(staged.protocols))
            candidate.insert(data.name, data);
        if (auto tooLarge = answerSizes.LimitExceeded(candidate.values(), secretCatalog, answerLimitBytes))
            return Refuse(*tooLarge);
    }
    protocolManager->AddStagedProtocols(staged.protocols);
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it)
        refusedAtLoad.remove(it.key());
    return {true, {}};
}

RuntimeController::ChangeResult RuntimeController::SaveChange()
{
    if (!configurationStore)
        return {true, {}};
    saveTimer.stop();
    // Saves asked for while one is written are made after it, and a change
    // is never answered "ok" before it is on disk.
    if (savingOffThread)
        return Refuse(QStringLiteral("another save is in progress"));
    // The server holds back other changes until this one has been answered.
    const SaveResult saved = SaveOffThread(false);
    if (saved.outcome == SaveResult::Outcome::Failed)
        return Refuse(saved.message);
    return {true, {}};
}

QVariantMap RuntimeController::ImportConfigFromPath(const QString& path)
{
    if (!acceptingChanges)
        return {};
    QJsonObject object;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogApplicationError(QStringLiteral("Failed to open file for reading"), QString::number(file.error()),
                            file.errorString());
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (document.isObject())
            object = document.object();
        else
            LogApplicationError(QStringLiteral("Failed to load JSON object from file. Invalid JSON format"));
    }
    return protocolManager->SetJsonConfig(object);
}

RuntimeController::LoadOutcome RuntimeController::LoadMachineConfiguration()
{
    if (!configurationStore)
        return {false, false, 0, QStringLiteral("no configuration store attached")};
    const ConfigurationStore::LoadResult loaded = configurationStore->Load();
    LoadOutcome outcome;
    outcome.message = loaded.warning;
    if (loaded.source == ConfigurationStore::LoadResult::Source::None) {
        outcome.ok = loaded.warning.isEmpty();
        return outcome;
    }
    outcome.loaded = true;
    outcome.revision = loaded.document.revision;
    const ReplaceResult replaced = ReplaceLiveConfiguration(loaded.document.protocols, false);
    if (replaced.outcome == ReplaceResult::Rejected) {
        outcome.ok = false;
        outcome.message = replaced.message;
    } else {
        outcome.ok = true;
        // The live set's JSON is at hand from the load; its text, as a save
        // writes it, is made ready off this thread for the first save.
        // Secrets are masked, so that none is ever held as text.
        QJsonObject expected = protocolManager->LiveProtocolsToJson(protocolManager->Snapshots());
        MaskSecrets(expected, secretCatalog);
        configurationStore->PrepareEncoder(expected);
    }
    return outcome;
}

ReplaceResult RuntimeController::ReplaceLiveConfiguration(const QJsonObject& protocols, bool persist,
                                                          qint64 answerLimitBytes)
{
    if (!acceptingChanges) {
        ReplaceResult refused;
        refused.outcome = ReplaceResult::Rejected;
        refused.message = kShuttingDown;
        return refused;
    }
    // What a client applies is checked, staged, written and saved off the
    // main thread, which meanwhile answers everyone else; the server holds
    // back other changes until this one has been answered. A stored
    // configuration is loaded in place, before anyone is answered.
    const ConfigurationStore::WorkRunner run = persist
        ? ConfigurationStore::WorkRunner(WaitOffThread)
        : ConfigurationStore::WorkRunner([](const std::function<void()>& work) { work(); });
    QJsonObject live = protocols;
    std::optional<QString> unnamed;
    // A client's protocols must pass their forms' rules; a stored file
    // loads whole, and a protocol whose settings its form refuses stays
    // stopped, in error, with the reason.
    QHash<QString, QString> refusedSettings;
    // The digests of a client's entries as given, taken once for the checks
    // and for staging.
    QHash<QString, QByteArray> digests;
    // Report settings of a client's entries are checked for what they
    // change of the live protocols, asked for here and waited for with the
    // checks.
    QHash<QString, QFuture<ProtocolData>> liveAnswers;
    for (auto it = protocols.constBegin(); persist && it != protocols.constEnd(); ++it) {
        if (const std::shared_ptr<ProtocolIf> instance = protocolManager->Instances().value(it.key());
            instance && RunsReports(it.value().toObject()))
            liveAnswers.insert(it.key(), instance->GetProperties());
    }
    run([&] {
        if (persist)
            digests = StagingMemo::EntryDigests(protocols);
        // Entries that passed the checks before pass them again: only the
        // others are checked, and the first fault among them is the first
        // of all.
        const QJsonObject unchecked = persist ? Unchecked(protocols, digests) : QJsonObject();
        if (persist)
            unnamed = UnnamedOrRepeatedTag(unchecked);
        if (persist && !unnamed) {
            QHash<QString, QJsonObject> liveReports;
            for (auto it = liveAnswers.begin(); it != liveAnswers.end(); ++it) {
                it->waitForFinished();
                if (unchecked.contains(it.key()) && !it->isCanceled() && it->resultCount() > 0)
                    liveReports.insert(it.key(), Protocols::ReportSettingsOf(it->result().customData));
            }
            unnamed = RefusedReportChange(unchecked, liveReports);
        }
        if (persist && !unnamed)
            unnamed = FirstRefusedFormSetting(unchecked);
        if (persist && !unnamed) {
            const QStringList keys = protocols.keys();
            unnamed = LinkToMissingProtocol(protocols, QSet<QString>(keys.cbegin(), keys.cend()));
        }
        for (auto it = protocols.constBegin(); !persist && it != protocols.constEnd(); ++it) {
            if (std::optional<QString> refused = RefusedFormSetting(it.key(), it.value().toObject()))
                refusedSettings.insert(it.key(), *refused);
        }
        EnsureProtocolIds(live);
        NormalizeLegacyConnectionData(live);
        // Secrets are checked where they end up, older entries' included.
        if (persist && !unnamed)
            unnamed = SecretThatIsNotText(Members(live, unchecked.keys()), secretCatalog);
    });
    if (unnamed) {
        ReplaceResult refused;
        refused.message = std::move(*unnamed);
        return refused;
    }
    if (persist)
        checkedEntries = digests;
    if (credentialStore) {
        QStringList missing;
        ResolveSecrets(live, *credentialStore, &missing);
        for (const QString& reference : std::as_const(missing))
            LogApplicationError(QStringLiteral("Configuration refers to a missing secret"), {}, reference);
    }

    // What a client applies must run as given and read back whole (a set
    // equal to the live one is not checked again); a stored configuration is
    // loaded as it is. Run off the main thread like staging: it reads the
    // staged set, files and what only changes use.
    const auto acceptable = [&](const QList<ProtocolData>& staged) -> std::optional<QString> {
        if (!persist)
            return std::nullopt;
        if (auto missing = MissingScript(staged))
            return missing;
        if (auto unsavable = UnsavableSecret(staged))
            return unsavable;
        return answerSizes.LimitExceeded(staged, secretCatalog, answerLimitBytes);
    };
    // Drivers are made on this thread; others are answered between them.
    const ProtocolManager::TurnBreak turnBreak = persist ? ProtocolManager::TurnBreak([] {
        QCoreApplication::processEvents();
    }) : ProtocolManager::TurnBreak();
    // An entry that loading left as it was given is staged by its digest.
    for (auto it = digests.begin(); it != digests.end();) {
        if (live.value(it.key()).toObject() == protocols.value(it.key()).toObject())
            ++it;
        else
            it = digests.erase(it);
    }
    replacingConfiguration = true;
    ReplaceResult result = protocolManager->ReplaceConfiguration(live, acceptable, run, turnBreak, digests);
    replacingConfiguration = false;
    if (result.outcome == ReplaceResult::Rejected) {
        if (std::exchange(saveWanted, false))
            ScheduleSave();
        return result;
    }
    saveTimer.stop();
    refusedAtLoad = std::move(refusedSettings);
    for (const QString& reason : std::as_const(refusedAtLoad))
        LogApplicationError(QStringLiteral("Protocol left stopped: its settings are refused"), {}, reason);

    if (!persist || !configurationStore) {
        saveWanted = false;
        lastSavedSet = protocolManager->Snapshots();
        return result;
    }
    if (result.outcome == ReplaceResult::Applied)
        protocolManager->ConnectAllProtocols();
    // The live set, defaults filled in, is what is saved: the file then
    // reads back exactly as the service runs it, and an apply that changed
    // nothing finds nothing to write.
    const SaveResult saved = SaveOffThread(false);
    if (saved.outcome == SaveResult::Outcome::Failed) {
        result.outcome = ReplaceResult::NotPersisted;
        result.message = saved.message;
    } else if (saved.outcome == SaveResult::Outcome::Saved) {
        result.outcome = ReplaceResult::Applied;
    }
    return result;
}

ReplaceResult RuntimeController::ApplyConfiguration(const QJsonObject& protocols, qint64 answerLimitBytes)
{
    return ReplaceLiveConfiguration(protocols, true, answerLimitBytes);
}

RuntimeController::SaveResult RuntimeController::PersistConfiguration(QJsonObject protocols, bool force,
                                                                      const ConfigurationStore::WorkRunner& run)
{
    QStringList writtenKeys;
    if (credentialStore) {
        QString error;
        // Only the references of the map saved before are read, and only
        // when there are secrets to store.
        const QJsonObject previous =
            HoldsSecrets(protocols, secretCatalog) ? configurationStore->LastSavedSecretReferences() : QJsonObject();
        if (!ExtractSecrets(protocols, secretCatalog, *credentialStore, &error, previous, &writtenKeys)) {
            LogApplicationError(QStringLiteral("Failed to store configuration secrets"), {}, error);
            credentialStore->RemoveAll(writtenKeys);
            return {SaveResult::Outcome::Failed, 0, error};
        }
    }
    const SaveResult result = configurationStore->Save(protocols, force, run);
    if (result.outcome == SaveResult::Outcome::Failed) {
        LogApplicationError(QStringLiteral("Failed to save configuration"), {}, result.message);
        if (credentialStore)
            credentialStore->RemoveAll(writtenKeys);
    } else if (credentialStore && StoresConfigurationSecrets(*credentialStore)) {
        PruneUnreferencedSecrets(protocols, *credentialStore, configurationStore->LastKnownGoodSecretReferences());
    }
    return result;
}

RuntimeController::SaveResult RuntimeController::SaveConfiguration(bool force)
{
    if (!configurationStore)
        return {SaveResult::Outcome::Failed, 0, {}};
    // Also while a replacement waits for the protocols' threads and answers
    // others meanwhile: the set is then half replaced.
    if (savingOffThread || replacingConfiguration) {
        saveWanted = true;
        return {SaveResult::Outcome::Unchanged, configurationStore->Revision(), {}};
    }
    return SaveOffThread(force);
}

RuntimeController::SaveResult RuntimeController::SaveOffThread(bool force)
{
    // Protocols busy with their peers answer late: waiting for all of them
    // on the main thread kept every caller waiting for tens of milliseconds.
    savingOffThread = true;
    const SaveResult saved = SaveLive(protocolManager->Snapshots(WaitOffThread), force, WaitOffThread);
    savingOffThread = false;
    emit saveEnded();
    if (std::exchange(saveWanted, false))
        ScheduleSave();
    return saved;
}

RuntimeController::SaveResult RuntimeController::SaveLive(const QList<ProtocolData>& live, bool force,
                                                          const ConfigurationStore::WorkRunner& run)
{
    const bool saved = configurationStore->HasSavedProtocols();
    // Tens of thousands of tags are compared: off the main thread when the
    // caller runs work there. Nothing changes the last saved set meanwhile.
    bool same = false;
    const auto compare = [&] { same = SameConfigurationEntries(live, lastSavedSet); };
    run ? run(compare) : compare();
    // No file and no protocol is the same configuration: nothing to write.
    if (same && (saved || live.isEmpty())) {
        if (force && saved)
            return configurationStore->Save(*configurationStore->LastSavedProtocols(), true, run);
        return {SaveResult::Outcome::Unchanged, configurationStore->Revision(), {}};
    }
    const quint64 before = configurationStore->Revision();
    const SaveResult result = PersistConfiguration(protocolManager->LiveProtocolsToJson(live), force, run);
    if (result.outcome == SaveResult::Outcome::Saved && result.revision != before) {
        // The set saved before may be the last hold on a whole replaced
        // configuration.
        ReleaseOffThread(std::exchange(lastSavedSet, live));
        emit configurationRevisionChanged(result.revision);
    }
    return result;
}

bool RuntimeController::CanSave() const
{
    return configurationStore && !replacingConfiguration && acceptingChanges;
}

void RuntimeController::ScheduleSave()
{
    if (CanSave())
        saveTimer.start();
}

void RuntimeController::OnProtocolStatusChanged(const QString&, const QString& status)
{
    if (status == QStringLiteral("Connected"))
        ScheduleSave();
}

void RuntimeController::StartCheckpointing(std::chrono::milliseconds interval)
{
    checkpointTimer.start(interval);
}

}  // namespace runtime
