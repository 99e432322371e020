#pragma once

#include "configuration_document.h"
#include "service_paths.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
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
    bool RefreshLastKnownGood();
    SaveResult Save(const QJsonObject& protocols, bool force);
    SaveResult ImportLegacyFile(const QString& path);

    // Revision and protocol map of the document last loaded or saved.
    std::uint64_t Revision() const { return revision; }
    const std::optional<QJsonObject>& LastSavedProtocols() const { return lastSavedProtocols; }
    const ServicePaths& Paths() const { return paths; }

    // Where an active file that no longer decodes is kept before a save
    // overwrites it, so a hand edit gone wrong is never lost.
    QString UnusableCopyFile() const;

private:
    bool KeepUnusableActiveFile();

    ServicePaths paths;
    std::uint64_t revision = 0;
    std::optional<QJsonObject> lastSavedProtocols;
};

}  // namespace runtime
