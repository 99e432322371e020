#pragma once

#include "configuration_document.h"
#include "configuration_encoder.h"
#include "kept_protocols.h"
#include "private_files.h"
#include "service_paths.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <future>
#include <optional>

namespace runtime {

// Keeps the protocol configuration on disk: configuration.json in the
// configuration directory and its last-known-good copy in the state
// directory, both written atomically and owner-only. It only ever sees maps
// whose secrets were already replaced by references.
class ConfigurationStore {
public:
    struct LoadResult {
        enum class Source { None = 0, Active = 1, LastKnownGood = 2 };
        Source source = Source::None;
        ConfigurationDocument document;
        QString warning;
    };

    struct SaveResult {
        enum class Outcome { Saved = 0, Unchanged = 1, Failed = 2 };
        Outcome outcome = Outcome::Failed;
        std::uint64_t revision = 0;
        QString message;
    };

    explicit ConfigurationStore(ServicePaths paths);

    static std::optional<ConfigurationDocument> ReadFile(const QString& path, QString* error);

    LoadResult Load();
    QJsonObject LastKnownGoodProtocols() const;
    // The secret references (runtime::SecretReferences) of the last-known-good
    // map and of the map last loaded or saved: all a save needs of them.
    QJsonObject LastKnownGoodSecretReferences() const;
    QJsonObject LastSavedSecretReferences() const;
    bool RefreshLastKnownGood();
    // run, when given, runs the writing of the file (encoding, writing,
    // keeping the old file) and returns once it is done; the store is not
    // to be used until then.
    using WorkRunner = std::function<void(const std::function<void()>& work)>;
    SaveResult Save(const QJsonObject& protocols, bool force, const WorkRunner& run = {});
    SaveResult ImportLegacyFile(const QString& path);
    // Encodes protocols, a map the next save is expected to be much like, on
    // a thread of its own: the first save then copies the text of what it
    // did not change, as every later save does, instead of writing it all.
    void PrepareEncoder(const QJsonObject& protocols);
    // How many bytes of the last file saved were written anew rather than
    // copied from the text of the one before.
    qsizetype LastWrittenBytes() const { return encoder.LastWrittenBytes(); }

    // Revision, time of saving and protocol map of the document last loaded
    // or saved.
    std::uint64_t Revision() const { return revision; }
    const QDateTime& SavedAt() const { return savedAt; }
    std::optional<QJsonObject> LastSavedProtocols() const;
    // Whether a map was loaded or saved; cheaper than reading the map back.
    bool HasSavedProtocols() const { return lastSavedProtocols.has_value(); }
    const ServicePaths& Paths() const { return paths; }

    // Where an active file that no longer decodes is kept before a save
    // overwrites it, so a hand edit gone wrong is never lost.
    QString UnusableCopyFile() const;

private:
    // Before a save overwrites the active file, it becomes the last-known-good
    // copy when it decodes and is kept aside when it does not; read and
    // decoded once. The reason when that fails. *linked is set when the copy
    // became a second name of the active file.
    std::optional<QString> KeepActiveFile(bool* linked);
    // The active file, known to hold lastSavedProtocols, becomes the copy.
    bool LinkActiveAsLastKnownGood();
    bool WriteLastKnownGood(const QByteArray& bytes, const KeptProtocols& protocols);
    // Takes the prepared encoder once it is done, without waiting for it.
    void TakePreparedEncoder();

    ServicePaths paths;
    std::uint64_t revision = 0;
    QDateTime savedAt;
    std::optional<KeptProtocols> lastSavedProtocols;
    // The last-known-good copy's map as this store last wrote it, so that
    // every save need not read the copy back.
    std::optional<KeptProtocols> lastKnownGood;
    ConfigurationEncoder encoder;
    // What PrepareEncoder makes ready off the thread: the encoder, and
    // whether the map it was given holds exactly what the saved file does.
    struct Prepared {
        ConfigurationEncoder encoder;
        QJsonObject protocols;
        bool saved = false;
    };
    // Filled by PrepareEncoder for the revision named; the next save takes it.
    std::future<Prepared> preparedEncoder;
    std::uint64_t preparedRevision = 0;
    // The active file's identity as this store last read or wrote it: while
    // it is unchanged the file decodes to lastSavedProtocols, and a save keeps
    // it without reading it back or parsing it again. An identity rather than
    // the bytes, which a large configuration would keep resident for nothing,
    // or their digest, which costs a pass over megabytes at every save.
    std::optional<FileIdentity> activeIdentity;
};

}  // namespace runtime
