#include "configuration_store.h"

#include "off_thread.h"
#include "private_files.h"
#include "secret_fields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace runtime {

namespace {

// A configuration file larger than this is refused rather than read whole.
constexpr qint64 kMaxConfigurationFileBytes = 64LL * 1024 * 1024;

// Reads the whole file, up to the bound; *error gets the file layer's text.
std::optional<QByteArray> ReadBounded(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    // Reading up to the bound would reserve the whole bound first; a file
    // that grows meanwhile is still cut at one byte past it.
    const qint64 expected = qMin(file.size(), kMaxConfigurationFileBytes) + 1;
    QByteArray bytes = file.read(expected);
    if (bytes.size() == expected && expected <= kMaxConfigurationFileBytes)
        bytes += file.read(kMaxConfigurationFileBytes + 1 - bytes.size());
    if (bytes.size() > kMaxConfigurationFileBytes) {
        if (error)
            *error = QStringLiteral("configuration file is larger than %1 bytes").arg(kMaxConfigurationFileBytes);
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

ConfigurationStore::ConfigurationStore(ServicePaths paths)
    : paths(std::move(paths))
{
}

std::optional<ConfigurationDocument> ConfigurationStore::ReadFile(const QString& path, QString* error)
{
    const auto bytes = ReadBounded(path, error);
    if (!bytes)
        return std::nullopt;
    return DecodeConfiguration(*bytes, error);
}

ConfigurationStore::LoadResult ConfigurationStore::Load()
{
    LoadResult result;
    QString activeError;
    const auto bytes = ReadBounded(paths.ConfigurationFile(), &activeError);
    if (auto active = bytes ? DecodeConfiguration(*bytes, &activeError) : std::nullopt) {
        result.source = LoadResult::Source::Active;
        result.document = std::move(*active);
        activeIdentity = IdentifyFile(paths.ConfigurationFile());
    } else if (auto copy = ReadFile(paths.BackupFile(), nullptr)) {
        result.source = LoadResult::Source::LastKnownGood;
        result.document = std::move(*copy);
        result.warning = QStringLiteral("active configuration unusable (%1); using last-known-good").arg(activeError);
    } else if (QFileInfo::exists(paths.ConfigurationFile())) {
        result.warning =
            QStringLiteral("active configuration unusable (%1) and no last-known-good copy").arg(activeError);
    }
    if (result.source != LoadResult::Source::None) {
        revision = result.document.revision;
        savedAt = result.document.savedAt;
        lastSavedProtocols = KeptProtocols::Packed(result.document.protocols);
    }
    return result;
}

std::optional<QJsonObject> ConfigurationStore::LastSavedProtocols() const
{
    if (!lastSavedProtocols)
        return std::nullopt;
    return lastSavedProtocols->Map();
}

QJsonObject ConfigurationStore::LastKnownGoodProtocols() const
{
    if (lastKnownGood && lastKnownGood->HoldsMap())
        return lastKnownGood->Map();
    const auto copy = ReadFile(paths.BackupFile(), nullptr);
    return copy ? copy->protocols : QJsonObject();
}

QJsonObject ConfigurationStore::LastKnownGoodSecretReferences() const
{
    if (lastKnownGood)
        return lastKnownGood->SecretReferences();
    return SecretReferences(LastKnownGoodProtocols());
}

QJsonObject ConfigurationStore::LastSavedSecretReferences() const
{
    return lastSavedProtocols ? lastSavedProtocols->SecretReferences() : QJsonObject();
}

bool ConfigurationStore::RefreshLastKnownGood()
{
    // A broken or absent active file never replaces the copy.
    const auto bytes = ReadBounded(paths.ConfigurationFile(), nullptr);
    if (!bytes)
        return true;
    const auto document = DecodeConfiguration(*bytes, nullptr);
    return !document || WriteLastKnownGood(*bytes, KeptProtocols::Packed(document->protocols));
}

bool ConfigurationStore::WriteLastKnownGood(const QByteArray& bytes, const KeptProtocols& protocols)
{
    MakePrivateDirectory(paths.stateDirectory);
    if (!WritePrivateFile(paths.BackupFile(), bytes, nullptr))
        return false;
    lastKnownGood = protocols;
    return true;
}

QString ConfigurationStore::UnusableCopyFile() const
{
    return QDir(paths.stateDirectory).filePath(QStringLiteral("configuration.json.unusable"));
}

bool ConfigurationStore::LinkActiveAsLastKnownGood()
{
    // A second name of the file instead of a second copy of its bytes to
    // write and sync. A file an installer or a hand edit put in place is
    // often readable by others: it is about to be replaced by a file of the
    // owner's alone and to live on as the copy, which is the owner's alone
    // as well, so it is narrowed first.
    MakePrivateDirectory(paths.stateDirectory);
    if (!RestrictToOwner(paths.ConfigurationFile()) || !LinkPrivateFile(paths.ConfigurationFile(), paths.BackupFile()))
        return false;
    lastKnownGood = KeptProtocols::ReferencesOnly(*lastSavedProtocols);
    return true;
}

std::optional<QString> ConfigurationStore::KeepActiveFile(bool* linked)
{
    if (!QFileInfo::exists(paths.ConfigurationFile()))
        return std::nullopt;
    // Untouched since this store read or wrote it, so it holds
    // lastSavedProtocols: megabytes need not be read back to know that.
    const bool ours = lastSavedProtocols && activeIdentity && IdentifyFile(paths.ConfigurationFile()) == activeIdentity;
    if (ours && LinkActiveAsLastKnownGood()) {
        *linked = true;
        return std::nullopt;
    }
    const QString unusable = QStringLiteral("cannot keep the unusable configuration as %1").arg(UnusableCopyFile());
    const auto bytes = ReadBounded(paths.ConfigurationFile(), nullptr);
    if (!bytes)
        return unusable;
    std::optional<KeptProtocols> protocols;
    if (ours) {
        protocols = KeptProtocols::ReferencesOnly(*lastSavedProtocols);
    } else if (auto document = DecodeConfiguration(*bytes, nullptr)) {
        protocols = KeptProtocols::Packed(document->protocols);
    }
    if (protocols) {
        if (!WriteLastKnownGood(*bytes, *protocols))
            return QStringLiteral("cannot refresh last-known-good copy");
        return std::nullopt;
    }
    MakePrivateDirectory(paths.stateDirectory);
    if (!WritePrivateFile(UnusableCopyFile(), *bytes, nullptr))
        return unusable;
    return std::nullopt;
}

ConfigurationStore::SaveResult ConfigurationStore::Save(const QJsonObject& protocols, bool force,
                                                        const WorkRunner& run)
{
    TakePreparedEncoder();
    bool unchanged = false;
    if (lastSavedProtocols) {
        // Telling a map apart from one kept packed (as the first save after
        // every load still finds it) costs a pass over all of its text, a
        // tenth of a second and more for a plant: off this thread, as the
        // writing is.
        const auto compare = [&] { unchanged = lastSavedProtocols->Holds(protocols); };
        run && lastSavedProtocols->ComparesText() ? run(compare) : compare();
    }
    if (unchanged && !force)
        return SaveResult{SaveResult::Outcome::Unchanged, revision, QString()};

    ConfigurationDocument document;
    document.schemaVersion = 1;
    document.revision = unchanged ? revision : revision + 1;
    document.savedAt = QDateTime::currentDateTimeUtc();
    document.protocols = protocols;

    const auto failed = [](const QString& message) {
        return SaveResult{SaveResult::Outcome::Failed, 0, message};
    };
    if (!MakePrivateDirectory(paths.configDirectory))
        return failed(QStringLiteral("cannot create %1").arg(paths.configDirectory));
    QString error;
    // The old file is kept once the new one is written, just before it
    // takes the old one's place.
    bool linked = false;
    bool written = false;
    const auto write = [&] {
        if (preparedEncoder.valid())
            encoder = preparedEncoder.get().encoder;
        const QByteArray bytes = encoder.Encode(document);
        written = WritePrivateFile(paths.ConfigurationFile(), bytes, &error, [&] { return KeepActiveFile(&linked); });
    };
    run ? run(write) : write();
    if (!written) {
        // Still one file under two names: the copy becomes a file of its own,
        // which an edit of the active file in place cannot change.
        if (const auto kept = linked ? ReadBounded(paths.BackupFile(), nullptr) : std::nullopt)
            WriteLastKnownGood(*kept, *lastSavedProtocols);
        return failed(error);
    }

    revision = document.revision;
    savedAt = document.savedAt;
    // The map saved before may be the last hold on a whole replaced plant,
    // which takes tens of milliseconds to free.
    ReleaseOffThread(std::exchange(lastSavedProtocols, KeptProtocols::Shared(protocols)));
    activeIdentity = IdentifyFile(paths.ConfigurationFile());
    return SaveResult{SaveResult::Outcome::Saved, revision, QString()};
}

void ConfigurationStore::PrepareEncoder(const QJsonObject& protocols)
{
    ConfigurationDocument document;
    document.schemaVersion = 1;
    document.protocols = protocols;
    // The saved map as the file was read is kept packed, and telling a map
    // apart from it costs a pass over all of its text: made here, off the
    // thread, the first save compares with the live map instead, which
    // shares most of its entries with what that save is given.
    preparedRevision = revision;
    preparedEncoder = std::async(std::launch::async, [document = std::move(document), saved = lastSavedProtocols,
                                                      file = paths.ConfigurationFile(), loaded = activeIdentity] {
        // The first save keeps the file loaded as the last-known-good copy,
        // which must then be on disk: a file just put in place by hand or
        // by an installer may not be yet, and flushing it here spares that
        // save the wait.
        if (loaded)
            FlushFile(file, *loaded);
        Prepared prepared;
        prepared.encoder.Encode(document);
        prepared.encoder.PrepareRoom();
        prepared.saved = saved && saved->Holds(document.protocols);
        prepared.protocols = document.protocols;
        return prepared;
    });
}

void ConfigurationStore::TakePreparedEncoder()
{
    if (!preparedEncoder.valid() || preparedEncoder.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    Prepared prepared = preparedEncoder.get();
    encoder = std::move(prepared.encoder);
    if (prepared.saved && revision == preparedRevision)
        lastSavedProtocols = KeptProtocols::Shared(prepared.protocols);
}

ConfigurationStore::SaveResult ConfigurationStore::ImportLegacyFile(const QString& path)
{
    QString error;
    const auto document = ReadFile(path, &error);
    if (!document)
        return SaveResult{SaveResult::Outcome::Failed, 0, QStringLiteral("cannot read %1: %2").arg(path, error)};
    return Save(document->protocols, false);
}

}  // namespace runtime
