// Reading and writing the protocol configuration JSON of the manager.
#include "protocol_manager.h"

#include "configuration_change.h"
#include "future_continuation.h"
#include "parallel_work.h"
#include "protocol_entry_comparison.h"
#include "protocol_json.h"
#include "tag_names.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>

#include <vector>

namespace {

const QString kMqttBrokerName = QStringLiteral("MQTT_BROKER");
// How long drivers are made before others get a turn: well under what a
// caller waiting for an answer notices.
constexpr qint64 kTurnMs = 4;

QJsonObject ObjectMember(const QJsonObject& object, const QString& key)
{
    return object.value(key).toObject();
}

QString TextMember(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString();
}

void StoreSettings(const QJsonObject& source, QMap<QString, QVariant>& settings)
{
    for (auto it = source.constBegin(); it != source.constEnd(); ++it)
        settings.insert(it.key(), it.value().toVariant());
}

ProtocolTag ParseTag(const QJsonObject& object, const QSet<QString>& excludedDestinations)
{
    ProtocolTag tag;
    tag.name = TextMember(object, QStringLiteral("Name"));
    StoreSettings(ObjectMember(object, QStringLiteral("CustomData")), tag.customData);
    const QJsonArray links = object.value(QStringLiteral("Links")).toArray();
    for (const QJsonValue& element : links) {
        const QJsonObject linkObject = element.toObject();
        ProtocolTagLink link;
        link.destinationProtocol = TextMember(linkObject, QStringLiteral("DestinationProtocol"));
        if (excludedDestinations.contains(link.destinationProtocol))
            continue;
        link.destinationTag = TextMember(linkObject, QStringLiteral("DestinationTag"));
        link.scriptConfig = ObjectMember(linkObject, QStringLiteral("ScriptConfig")).toVariantMap();
        link.linkName = ProtocolTagLink::MakeLinkName(link.destinationProtocol, link.destinationTag);
        tag.links.insert(link.linkName, link);
    }
    return tag;
}

}  // namespace

QJsonObject ProtocolManager::ProtocolDataToJson(const ProtocolData& data)
{
    QMap<QString, QVariant> settings = data.customData;
    settings.remove(ProtocolJson::kIdSetting);
    QJsonArray tags;
    for (const ProtocolTag& tag : data.tags)
        tags.append(ProtocolJson::Tag(tag));
    return ProtocolJson::Entry(data, ProtocolJson::Settings(settings), tags);
}

QJsonObject ProtocolManager::ProtocolsToJson(const QList<ProtocolData>& protocols)
{
    QJsonObject object;
    for (const ProtocolData& data : protocols)
        object.insert(data.name, ProtocolDataToJson(data));
    return object;
}

QJsonObject ProtocolManager::LiveProtocolToJson(const ProtocolData& data)
{
    return jsonCache.ToJson(data);
}

QJsonObject ProtocolManager::LiveProtocolsToJson(const QList<ProtocolData>& protocols)
{
    QJsonObject entries;
    for (const ProtocolData& data : protocols)
        entries.insert(data.name, LiveProtocolToJson(data));
    return entries;
}

QJsonObject ProtocolManager::GetJsonConfig()
{
    return LiveProtocolsToJson(Snapshots());
}

QList<ProtocolData> ProtocolManager::Snapshots(const WorkRunner& wait)
{
    // Ask every protocol thread first, then collect: the snapshots are taken
    // in parallel instead of one thread round trip after another.
    QList<QFuture<ProtocolData>> answers;
    answers.reserve(instances.size());
    for (const auto& instance : std::as_const(instances))
        answers.append(instance->GetProperties());
    // Keyed by the name each protocol holds, a later one of the same name
    // winning, as the entries of GetJsonConfig are.
    QList<ProtocolData> collected;
    const auto collect = [&] {
        QMap<QString, ProtocolData> byName;
        for (QFuture<ProtocolData>& answer : answers) {
            answer.waitForFinished();
            if (const auto snapshot = Protocols::ResultOf(answer))
                byName.insert(snapshot->name, *snapshot);
        }
        collected = byName.values();
    };
    wait ? wait(collect) : collect();
    return collected;
}

std::optional<QString> ProtocolManager::ParseProtocolJson(const QString& name, const QJsonObject& entry,
                                                          ProtocolData& data,
                                                          const QSet<QString>& excludedDestinations)
{
    const QString typeText = TextMember(entry, QStringLiteral("Type"));
    data = ProtocolData();
    data.name = name;
    data.SetCustomProtocolData(ProtocolJson::kIdSetting, TextMember(entry, QStringLiteral("Id")));
    data.icon = TextMember(entry, QStringLiteral("Icon"));
    data.type = ProtocolIf::GetProtocolTypeFromString(typeText);
    if (!ProtocolIf::Registry().contains(data.type))
        return QStringLiteral("protocol '%1' has unsupported type '%2'").arg(name, typeText);
    StoreSettings(ObjectMember(entry, QStringLiteral("CustomData")), data.customData);
    StoreSettings(ObjectMember(entry, QStringLiteral("ConnectionData")), data.customData);
    if (data.type != ProtocolType::MqttBroker) {
        const QJsonArray tags = entry.value(QStringLiteral("Tags")).toArray();
        for (const QJsonValue& element : tags) {
            ProtocolTag tag = ParseTag(element.toObject(), excludedDestinations);
            data.tags.insert(tag.name, tag);
        }
    }
    data.SetConnected(false);
    data.changed = true;
    return std::nullopt;
}

namespace {

// The protocols of the map that are MQTT brokers: links to them are not
// taken from a configuration.
QSet<QString> BrokerNames(const QJsonObject& protocols)
{
    QSet<QString> brokers;
    for (auto it = protocols.constBegin(); it != protocols.constEnd(); ++it) {
        const QString type = TextMember(it.value().toObject(), QStringLiteral("Type"));
        if (Protocols::NormalizeProtocolTypeName(type) == kMqttBrokerName)
            brokers.insert(it.key());
    }
    return brokers;
}

std::optional<QString> StageEntry(const QString& name, const QJsonObject& entry, const QSet<QString>& brokers,
                                  ProtocolData& data)
{
    if (auto reason = ProtocolManager::ParseProtocolJson(name, entry, data, brokers))
        return reason;
    // Staged as the driver will hold it, so that comparing with the live
    // set sees only real changes.
    ProtocolIf::NormalizeProtocolData(data);
    return std::nullopt;
}

}  // namespace

std::optional<QString> ProtocolManager::StageJsonConfig(const QJsonObject& protocols, StagedConfiguration& staged)
{
    return Stage(protocols, staged, nullptr);
}

std::optional<QString> ProtocolManager::Stage(const QJsonObject& protocols, StagedConfiguration& staged,
                                              StagingMemo* memo, const QHash<QString, QByteArray>& entryDigests)
{
    staged = StagedConfiguration();
    const QSet<QString> brokers = BrokerNames(protocols);
    QStringList brokerNames = brokers.values();
    brokerNames.sort();
    // Each entry is staged on its own, several at a time; the fault told is
    // the first in the object's order, as if they were staged one by one.
    struct Outcome {
        StagingMemo::Entry entry;
        std::optional<QString> fault;
    };
    std::vector<Outcome> outcomes(static_cast<size_t>(protocols.size()));
    ForEachInParallel(protocols.size(), [&](qsizetype index) {
        const auto it = protocols.constBegin() + index;
        const QString name = it.key();
        const QJsonValue value = it.value();
        Outcome& outcome = outcomes[static_cast<size_t>(index)];
        if (memo) {
            const auto known = entryDigests.constFind(name);
            outcome.entry.digest = StagingMemo::Digest(
                known != entryDigests.cend() ? *known : StagingMemo::EntryDigest(value), brokerNames);
        }
        if (const ProtocolData* known = memo ? memo->Find(name, outcome.entry.digest) : nullptr)
            outcome.entry.staged = *known;
        else
            outcome.fault = StageEntry(name, value.toObject(), brokers, outcome.entry.staged);
    });
    QHash<QString, StagingMemo::Entry> remembered;
    auto it = protocols.constBegin();
    for (Outcome& outcome : outcomes) {
        const QString name = (it++).key();
        if (outcome.fault)
            return outcome.fault;
        const ProtocolData& data = outcome.entry.staged;
        staged.summaries.insert(data.name, QVariantMap{
                                               {QStringLiteral("type"), ProtocolIf::GetStringTypeFromProtocolType(data.type)},
                                               {QStringLiteral("icon"), data.icon},
                                           });
        staged.protocols.append(data);
        if (memo)
            remembered.insert(name, std::move(outcome.entry));
    }
    if (memo)
        memo->Replace(std::move(remembered));
    return std::nullopt;
}

std::optional<QString> ProtocolManager::StageProtocolJson(const QJsonObject& protocols, const QString& name,
                                                          ProtocolData& staged)
{
    return StageEntry(name, protocols.value(name).toObject(), BrokerNames(protocols), staged);
}

QVariantMap ProtocolManager::SetJsonConfig(QJsonObject protocols)
{
    StagedConfiguration staged;
    std::optional<QString> reason = UnnamedOrRepeatedTag(protocols);
    if (!reason)
        reason = StageJsonConfig(protocols, staged);
    if (reason) {
        qWarning() << "Configuration rejected:" << *reason;
        return {};
    }
    AddStagedProtocols(staged.protocols);
    return staged.summaries;
}

void ProtocolManager::AddStagedProtocols(const QList<ProtocolData>& staged)
{
    for (const ProtocolData& data : staged)
        CreateNewProtocolInstance(data.name, data.type, data);
}

ReplaceResult ProtocolManager::ReplaceConfiguration(const QJsonObject& protocols, const StagedCheck& accept,
                                                    const WorkRunner& run, const TurnBreak& turnBreak,
                                                    const QHash<QString, QByteArray>& entryDigests)
{
    const auto runWork = [&run](const std::function<void()>& work) { run ? run(work) : work(); };
    ReplaceResult result;
    StagedConfiguration stagedSet;
    std::optional<QString> reason;
    const QList<ProtocolData> live = Snapshots(run);
    ConfigurationChange change;
    runWork([&] {
        reason = Stage(protocols, stagedSet, &stagingMemo, entryDigests);
        if (!reason)
            change = CompareConfigurations(stagedSet.protocols, live);
    });
    if (reason) {
        result.message = *reason;
        return result;
    }
    result.summaries = stagedSet.summaries;
    if (change.IsEmpty()) {
        result.outcome = ReplaceResult::Unchanged;
        return result;
    }
    // A protocol that gave no data to compare goes unless a staged one of its
    // name replaces it.
    const QSet<QString> compared(change.removed.cbegin(), change.removed.cend());
    for (auto it = instances.constBegin(); it != instances.constEnd(); ++it) {
        if (!stagedSet.summaries.contains(it.key()) && !compared.contains(it.key()))
            change.removed.append(it.key());
    }
    // The JSON of the protocols created is written beside them, ready for
    // the save that follows: they share their storage with what was
    // converted. The others keep theirs.
    ProtocolJsonCache converted;
    runWork([&] {
        if (accept)
            reason = accept(stagedSet.protocols);
        if (reason)
            return;
        std::vector<ProtocolJsonCache> each(static_cast<size_t>(change.created.size()));
        ForEachInParallel(change.created.size(), [&](qsizetype index) {
            each[static_cast<size_t>(index)].ToJson(change.created.at(index));
        });
        for (ProtocolJsonCache& one : each)
            converted.Adopt(std::move(one));
    });
    if (reason) {
        result.message = *reason;
        result.summaries.clear();
        return result;
    }
    // Drivers are made a few at a time, the caller answering others between,
    // while the live set still runs as it was; then the set changes at once.
    std::vector<ProtocolIf::Pointer> made;
    made.reserve(static_cast<size_t>(change.created.size()));
    QElapsedTimer turn;
    turn.start();
    for (const ProtocolData& data : std::as_const(change.created)) {
        made.push_back(MakeInstance(data.type, data));
        if (turnBreak && turn.elapsed() >= kTurnMs) {
            turnBreak();
            turn.restart();
        }
    }
    RemoveInstances(change.removed, nullptr, run);
    for (size_t i = 0; i < made.size(); ++i) {
        result.replaced.append(change.created.at(static_cast<qsizetype>(i)).name);
        InstallInstance(result.replaced.constLast(), std::move(made[i]));
    }
    jsonCache.Adopt(std::move(converted));
    result.outcome = ReplaceResult::Applied;
    return result;
}
