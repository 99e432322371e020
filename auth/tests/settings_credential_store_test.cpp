#include "settings_credential_store.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t FileMode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class SettingsCredentialStoreTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Path() const { return dir.filePath("session.ini"); }

    QTemporaryDir dir;
};

TEST_F(SettingsCredentialStoreTest, SecretsRoundTripThroughBase64)
{
    QSettings settings(Path(), QSettings::IniFormat);
    SettingsCredentialStore store(&settings);
    for (const QString value : {QString("plain"), QString::fromUtf8("pässwört ✓"), QString("")}) {
        ASSERT_TRUE(store.Set("token", value));
        settings.sync();
        QSettings reread(Path(), QSettings::IniFormat);
        EXPECT_EQ(SettingsCredentialStore(&reread).Get("token"), std::optional<QString>(value));
        EXPECT_EQ(reread.value("token").toString(), QString::fromLatin1(value.toUtf8().toBase64()));
    }
}

TEST_F(SettingsCredentialStoreTest, ReadsOtherKeysDecodedAndListsEveryKey)
{
    QSettings settings(Path(), QSettings::IniFormat);
    settings.setValue("id", "u-1");
    settings.setValue("email", "ann@example.com");
    settings.setValue("tokenLifeTime", 60);
    // Written as plain text by someone else: decoded leniently, not returned as written.
    settings.setValue("note", "aGVs!bG8=");
    SettingsCredentialStore store(&settings);
    EXPECT_EQ(store.Get("note"), std::optional<QString>("hello"));

    EXPECT_TRUE(store.Remove("absent"));
    EXPECT_EQ(store.Get("absent"), std::nullopt);
    QStringList keys = store.Keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"email", "id", "note", "tokenLifeTime"}));
}

TEST_F(SettingsCredentialStoreTest, FileHoldingSecretsIsOwnerOnlyWhateverTheUmask)
{
    const mode_t previous = ::umask(022);
    // A file made before any secret, readable by all, and one that does not exist yet.
    {
        QSettings settings(Path(), QSettings::IniFormat);
        settings.setValue("id", "u-1");
    }
    ASSERT_EQ(FileMode(Path()), 0644);
    const QString fresh = dir.filePath("sub/fresh.ini");
    for (const QString& path : {Path(), fresh}) {
        QSettings settings(path, QSettings::IniFormat);
        SettingsCredentialStore store(&settings);
        ASSERT_TRUE(store.Set("refreshToken", "r"));
        settings.sync();
        EXPECT_EQ(FileMode(path), 0600) << path.toStdString();
        store.Set("token", "t");
        settings.sync();
        EXPECT_EQ(FileMode(path), 0600) << path.toStdString();
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).allKeys().size(), path == fresh ? 2 : 3);
    }
    ::umask(previous);
}

}  // namespace
