#include "configuration_store.h"
#include "temp_state.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using runtime::ConfigurationStore;
using Source = ConfigurationStore::LoadResult::Source;
using Outcome = ConfigurationStore::SaveResult::Outcome;

namespace {

QJsonObject Map(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

ino_t InodeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

nlink_t NamesOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_nlink : 0;
}

runtime::ConfigurationDocument DocumentIn(const QString& path)
{
    const auto document = ConfigurationStore::ReadFile(path, nullptr);
    EXPECT_TRUE(document) << path.toStdString();
    return document.value_or(runtime::ConfigurationDocument{});
}

class ConfigurationStoreTest : public ::testing::Test {
protected:
    TempRoot root;
    runtime::ServicePaths paths = runtime::ServicePaths::UnderRoot(root.Path("deep/root"));
    QString active = paths.ConfigurationFile();
    QString backup = paths.BackupFile();
    const QJsonObject first = Map(R"({"A": {"Id": "a", "Type": "MQTT"}})");
    const QJsonObject second = Map(R"({"A": {"Id": "a", "Type": "MQTT"}, "B": {"Id": "b", "Type": "Serial"}})");
};

}  // namespace

TEST_F(ConfigurationStoreTest, FirstStartThenSavesCountRevisionsAndKeepTheLastGoodCopy)
{
    ScopedUmask openUmask(0);
    ConfigurationStore store(paths);
    const auto loaded = store.Load();
    EXPECT_EQ(loaded.source, Source::None);
    EXPECT_TRUE(loaded.warning.isEmpty());

    const auto saved = store.Save(first, false);
    EXPECT_EQ(saved.outcome, Outcome::Saved);
    EXPECT_EQ(saved.revision, 1u);
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(ModeOf(active), 0600);
    EXPECT_EQ(ModeOf(paths.configDirectory), 0700);
    EXPECT_EQ(DocumentIn(active).revision, 1u);
    EXPECT_EQ(DocumentIn(active).protocols, first);

    const QByteArray firstBytes = ReadAll(active);
    EXPECT_EQ(store.Save(second, false).revision, 2u);
    EXPECT_EQ(ReadAll(backup), firstBytes);
    EXPECT_EQ(ModeOf(backup), 0600);
    EXPECT_EQ(ModeOf(paths.stateDirectory), 0700);
    EXPECT_EQ(DocumentIn(active).revision, 2u);
    EXPECT_EQ(store.Revision(), 2u);
    EXPECT_EQ(store.LastSavedProtocols(), second);
    EXPECT_EQ(store.LastKnownGoodProtocols(), first);
}

// The copy of a file the store wrote is that file itself, kept under the
// copy's name rather than written again; a file someone else wrote or made
// readable by others is copied.
TEST_F(ConfigurationStoreTest, TheCopyIsTheOldFileItselfUnlessItIsNotTheStoresOwn)
{
    ScopedUmask openUmask(0);
    ConfigurationStore store(paths);
    store.Save(first, false);
    const QByteArray firstBytes = ReadAll(active);
    const ino_t firstFile = InodeOf(active);
    store.Save(second, false);
    EXPECT_EQ(InodeOf(backup), firstFile);
    EXPECT_EQ(NamesOf(backup), 1u);
    EXPECT_EQ(NamesOf(active), 1u);
    EXPECT_EQ(ReadAll(backup), firstBytes);
    EXPECT_EQ(ModeOf(backup), 0600);

    const struct {
        const char* what;
        std::function<void()> alter;
    } foreign[] = {
        {"readable by others", [&] { QFile::setPermissions(active, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther); }},
        {"rewritten by hand", [&] { WriteAll(active, QJsonDocument(QJsonObject{{"H", QJsonObject{{"Id", "h"}}}}).toJson()); }},
        // Same inode, same size, straight after the store's own write: only
        // the file's change time tells it from the store's.
        {"edited in place", [&] {
             QByteArray bytes = ReadAll(active);
             const qsizetype at = bytes.indexOf("\"a\"");
             ASSERT_GE(at, 0);
             bytes[at + 1] = 'z';
             QFile file(active);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(bytes), bytes.size());
         }},
    };
    const QJsonObject maps[] = {first, second};
    int next = 0;
    for (const auto& f : foreign) {
        f.alter();
        const QByteArray before = ReadAll(active);
        const ino_t activeFile = InodeOf(active);
        ASSERT_EQ(store.Save(maps[next++ % 2], false).outcome, Outcome::Saved) << f.what;
        EXPECT_EQ(ReadAll(backup), before) << f.what;
        EXPECT_NE(InodeOf(backup), activeFile) << f.what;
        EXPECT_EQ(ModeOf(backup), 0600) << f.what;
        EXPECT_EQ(ModeOf(active), 0600) << f.what;
    }
}

// A file an installer or a hand edit put in place, readable by others, and
// loaded unchanged since: the store knows what it holds, and keeps it as the
// copy under a second name, owner-only, instead of writing its bytes again.
// One that has a name elsewhere too is copied, its mode left as it was.
TEST_F(ConfigurationStoreTest, AFileItLoadedBecomesTheCopyWithoutBeingWrittenAgain)
{
    ScopedUmask openUmask(0);
    const QString elsewhere = root.Path("installed.json");
    for (const bool namedElsewhere : {false, true}) {
        SCOPED_TRACE(namedElsewhere ? "named elsewhere too" : "one name");
        QDir(root.Path("deep")).removeRecursively();
        QFile::remove(elsewhere);
        ASSERT_TRUE(QDir().mkpath(paths.configDirectory));
        const QByteArray installed =
            QJsonDocument(QJsonObject{{"schemaVersion", 1}, {"revision", 4}, {"protocols", first}}).toJson();
        WriteAll(active, installed);
        ASSERT_TRUE(QFile::setPermissions(active, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                      QFile::ReadOther));
        if (namedElsewhere)
            ASSERT_EQ(::link(QFile::encodeName(active).constData(), QFile::encodeName(elsewhere).constData()), 0);
        const ino_t installedFile = InodeOf(active);

        ConfigurationStore store(paths);
        ASSERT_EQ(store.Load().source, Source::Active);
        ASSERT_EQ(store.Save(second, false).outcome, Outcome::Saved);
        EXPECT_EQ(InodeOf(backup) == installedFile, !namedElsewhere);
        EXPECT_EQ(NamesOf(backup), 1u);
        EXPECT_EQ(ReadAll(backup), installed);
        EXPECT_EQ(ModeOf(backup), 0600);
        EXPECT_EQ(ModeOf(active), 0600);
        if (namedElsewhere) {
            EXPECT_EQ(ModeOf(elsewhere), 0644);
            EXPECT_EQ(ReadAll(elsewhere), installed);
        }
        EXPECT_EQ(DocumentIn(active).revision, 5u);
        EXPECT_EQ(DocumentIn(active).protocols, second);
        EXPECT_EQ(store.LastKnownGoodProtocols(), first);
    }
}

// Prepared after a load from the map the first save is expected to be much
// like (its secrets masked), the encoder lets that save write only what it
// changed, byte for byte as a whole encode writes it.
TEST_F(ConfigurationStoreTest, APreparedEncoderLetsTheFirstSaveWriteOnlyWhatChanged)
{
    QJsonArray items;
    for (int i = 0; i < 200; ++i)
        items.append(QJsonObject{{"tag", QString("t%1").arg(i)}, {"enabled", i % 2 == 0}, {"observation", "note"}});
    QJsonArray configs;
    for (int i = 0; i < 20; ++i)
        configs.append(QJsonObject{{"reportName", QString("r%1").arg(i)}, {"pastDataDays", 1}, {"reportItems", items}});
    QJsonObject settings{{"Pass", QJsonObject{{"secretRef", "big/Pass/1"}}}, {"Configs", configs}};
    QJsonObject big{{"Id", "big"}, {"Type", "SQL Database"}, {"CustomData", settings}};
    const QJsonObject loaded{{"Big", big}, {"A", first.value("A")}};
    ConfigurationStore(paths).Save(loaded, false);

    ConfigurationStore store(paths);
    ASSERT_EQ(store.Load().source, Source::Active);
    QJsonObject masked = loaded;
    settings.insert("Pass", "********");
    big.insert("CustomData", settings);
    masked.insert("Big", big);
    store.PrepareEncoder(masked);

    QJsonObject edited = loaded;
    settings.insert("Pass", QJsonObject{{"secretRef", "big/Pass/2"}});
    QJsonObject changed = configs.at(7).toObject();
    changed.insert("pastDataDays", 2);
    configs.replace(7, changed);
    settings.insert("Configs", configs);
    big.insert("CustomData", settings);
    edited.insert("Big", big);
    ASSERT_EQ(store.Save(edited, false).outcome, Outcome::Saved);
    const runtime::ConfigurationDocument document = DocumentIn(active);
    EXPECT_EQ(document.protocols, edited);
    const QByteArray text = ReadAll(active);
    EXPECT_EQ(text, runtime::EncodeConfiguration(document));
    EXPECT_FALSE(text.contains("********"));
    EXPECT_LT(store.LastWrittenBytes() * 20, text.size());
}

TEST_F(ConfigurationStoreTest, UnchangedSaveWritesNothingAndForcedSaveKeepsTheRevision)
{
    ConfigurationStore store(paths);
    store.Save(first, false);
    store.Save(second, false);
    const QByteArray activeBytes = ReadAll(active);
    const QByteArray backupBytes = ReadAll(backup);
    const ino_t activeInode = InodeOf(active);
    const ino_t backupInode = InodeOf(backup);
    const QDateTime activeTime = QFileInfo(active).lastModified();

    const auto unchanged = store.Save(second, false);
    EXPECT_EQ(unchanged.outcome, Outcome::Unchanged);
    EXPECT_EQ(unchanged.revision, 2u);
    EXPECT_EQ(ReadAll(active), activeBytes);
    EXPECT_EQ(ReadAll(backup), backupBytes);
    EXPECT_EQ(InodeOf(active), activeInode);
    EXPECT_EQ(InodeOf(backup), backupInode);
    EXPECT_EQ(QFileInfo(active).lastModified(), activeTime);

    const QDateTime before = DocumentIn(active).savedAt;
    while (QDateTime::currentDateTimeUtc() <= before) {
    }
    const auto forced = store.Save(second, true);
    EXPECT_EQ(forced.outcome, Outcome::Saved);
    EXPECT_EQ(forced.revision, 2u);
    EXPECT_EQ(DocumentIn(active).revision, 2u);
    EXPECT_GT(DocumentIn(active).savedAt, before);
    EXPECT_EQ(ReadAll(backup), activeBytes);  // the copy was refreshed first
}

TEST_F(ConfigurationStoreTest, BrokenActiveFileFallsBackAndIsKeptAsideBeforeTheNextSave)
{
    ScopedUmask openUmask(0);
    {
        ConfigurationStore writer(paths);
        writer.Save(first, false);
        writer.Save(second, false);
        writer.Save(first, false);  // copy: revision 2
    }
    const QByteArray broken = "{ this is not json";
    WriteAll(active, broken);
    const QByteArray copyBytes = ReadAll(backup);

    ConfigurationStore store(paths);
    const auto loaded = store.Load();
    EXPECT_EQ(loaded.source, Source::LastKnownGood);
    EXPECT_TRUE(loaded.warning.startsWith("active configuration unusable ("));
    EXPECT_TRUE(loaded.warning.endsWith("); using last-known-good"));
    EXPECT_EQ(loaded.document.revision, 2u);
    EXPECT_EQ(loaded.document.protocols, second);

    const auto saved = store.Save(first, false);
    EXPECT_EQ(saved.outcome, Outcome::Saved);
    EXPECT_EQ(saved.revision, 3u);
    EXPECT_EQ(ReadAll(backup), copyBytes);  // the broken file never becomes the copy
    EXPECT_EQ(ReadAll(store.UnusableCopyFile()), broken);
    EXPECT_EQ(ModeOf(store.UnusableCopyFile()), 0600);
    EXPECT_EQ(DocumentIn(active).revision, 3u);
}

TEST_F(ConfigurationStoreTest, LoadWithoutAUsableFile)
{
    // Only the copy: it is used, and the warning names the missing file.
    {
        ConfigurationStore writer(paths);
        writer.Save(first, false);
        writer.Save(second, false);
    }
    QFile::remove(active);
    QFile missing(active);
    missing.open(QIODevice::ReadOnly);
    const QString missingText = missing.errorString();
    ConfigurationStore copyOnly(paths);
    const auto fromCopy = copyOnly.Load();
    EXPECT_EQ(fromCopy.source, Source::LastKnownGood);
    EXPECT_EQ(fromCopy.warning, QString("active configuration unusable (%1); using last-known-good").arg(missingText));

    // A file beyond the size bound is refused unread, like a broken one.
    QFile oversized(active);
    ASSERT_TRUE(oversized.open(QIODevice::WriteOnly) && oversized.resize(64LL * 1024 * 1024 + 1));
    oversized.close();
    ConfigurationStore tooLarge(paths);
    const auto fromLargeCopy = tooLarge.Load();
    EXPECT_EQ(fromLargeCopy.source, Source::LastKnownGood);
    EXPECT_EQ(fromLargeCopy.warning, "active configuration unusable (configuration file is larger than 67108864 bytes); "
                                     "using last-known-good");

    // Both broken: nothing loaded, a warning, and the count restarts at 1.
    WriteAll(active, "[]");
    WriteAll(backup, "");
    ConfigurationStore broken(paths);
    const auto none = broken.Load();
    EXPECT_EQ(none.source, Source::None);
    EXPECT_EQ(none.warning,
              "active configuration unusable (configuration is not a JSON object) and no last-known-good copy");
    EXPECT_EQ(broken.Save(first, false).revision, 1u);
}

TEST_F(ConfigurationStoreTest, SaveFailuresLeaveTheRevision)
{
    WriteAll(root.Path("file"), "x");
    runtime::ServicePaths blockedConfig = paths;
    blockedConfig.configDirectory = root.Path("file/config");
    ConfigurationStore noConfig(blockedConfig);
    const auto cannotCreate = noConfig.Save(first, false);
    EXPECT_EQ(cannotCreate.outcome, Outcome::Failed);
    EXPECT_EQ(cannotCreate.revision, 0u);
    EXPECT_EQ(cannotCreate.message, QString("cannot create %1").arg(blockedConfig.configDirectory));
    EXPECT_EQ(noConfig.Revision(), 0u);
    EXPECT_FALSE(noConfig.LastSavedProtocols());

    ConfigurationStore store(paths);
    store.Save(first, false);
    runtime::ServicePaths blockedState = paths;
    blockedState.stateDirectory = root.Path("file/state");
    ConfigurationStore noState(blockedState);
    noState.Load();
    const auto noCopy = noState.Save(second, false);
    EXPECT_EQ(noCopy.outcome, Outcome::Failed);
    EXPECT_EQ(noCopy.message, "cannot refresh last-known-good copy");
    EXPECT_EQ(noState.Revision(), 1u);
    EXPECT_EQ(DocumentIn(active).protocols, first);
}

TEST_F(ConfigurationStoreTest, ImportLegacyFile)
{
    ConfigurationStore store(paths);
    WriteAll(root.Path("legacy.json"), R"({"A": {"Id": "a", "Type": "MQTT"}})");
    EXPECT_EQ(store.ImportLegacyFile(root.Path("legacy.json")).revision, 1u);
    EXPECT_EQ(store.ImportLegacyFile(root.Path("legacy.json")).outcome, Outcome::Unchanged);
    EXPECT_TRUE(QFile::exists(root.Path("legacy.json")));

    WriteAll(root.Path("bad.json"), "[]");
    const auto bad = store.ImportLegacyFile(root.Path("bad.json"));
    EXPECT_EQ(bad.outcome, Outcome::Failed);
    EXPECT_EQ(bad.message, QString("cannot read %1: configuration is not a JSON object").arg(root.Path("bad.json")));
}
