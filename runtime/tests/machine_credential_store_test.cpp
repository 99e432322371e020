#include "freed_heap.h"
#include "keychain_cipher.h"
#include "machine_credential_store.h"
#include "temp_state.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Kilobytes of the crypto library file resident in this process's
// read-only mappings (its relocated data, written at load, not counted).
qint64 CryptoLibraryResidentKb()
{
    QFile maps("/proc/self/smaps");
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    qint64 kb = 0;
    bool readOnlyCrypto = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && fields[1].size() == 4)
            readOnlyCrypto = fields.size() >= 6 && fields[5].contains("libcrypto") && fields[1][1] != 'w';
        else if (readOnlyCrypto && fields.size() >= 2 && fields[0] == "Rss:")
            kb += fields[1].toLongLong();
        else if (readOnlyCrypto && fields.size() >= 2 && fields[0] == "Anonymous:")
            kb -= fields[1].toLongLong();
    }
    return kb;
}

class MachineCredentialStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<CredentialStore> Open(QString* error = nullptr)
    {
        QString text;
        auto store = runtime::CreateMachineCredentialStore(state, &text);
        if (error)
            *error = text;
        else
            EXPECT_TRUE(store) << text.toStdString();
        return store;
    }

    QString OpenFails()
    {
        QString error;
        EXPECT_FALSE(Open(&error));
        return error;
    }

    TempRoot root;
    QString state = root.Path("a/state");
    QString keychain = state + "/credentials.keychain";
    QString password = state + "/keychain-password";
    QString marker = state + "/keychain-migration-complete";
};

}  // namespace

TEST_F(MachineCredentialStoreTest, FirstStartCreatesPrivateFilesAndASecondStartReopensThem)
{
    ScopedUmask openUmask(0);
    {
        auto store = Open();
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->Keys().isEmpty());
        EXPECT_TRUE(store->Set("config/p/Pass/u", "hunter2-secret"));
        EXPECT_TRUE(store->Set("auth/refresh", "token"));
    }
    EXPECT_EQ(ModeOf(state), 0700);
    EXPECT_EQ(ModeOf(root.Path("a")), 0700);
    EXPECT_EQ(ModeOf(password), 0600);
    EXPECT_EQ(ModeOf(keychain), 0600);
    EXPECT_EQ(ModeOf(marker), 0600);
    EXPECT_EQ(ReadAll(marker), "1");
    const QByteArray secretWord = ReadAll(password);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(QString::fromLatin1(secretWord)).hasMatch());
    const QByteArray sealed = ReadAll(keychain);
    EXPECT_TRUE(sealed.startsWith("KVCRED01"));
    EXPECT_FALSE(sealed.contains("hunter2-secret"));
    EXPECT_FALSE(sealed.contains("config/p/Pass"));

    auto reopened = Open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->Get("config/p/Pass/u"), QString("hunter2-secret"));
    EXPECT_EQ(reopened->Keys(), (QStringList{"config/p/Pass/u", "auth/refresh"}));
    EXPECT_EQ(ReadAll(password), secretWord);
}

// Opening the store (and the configuration's digest) touch a couple of
// megabytes of the crypto library, which a running service may not need
// again for months: the hand-back after a configuration load returns them,
// and they come back when a secret is used.
TEST_F(MachineCredentialStoreTest, TheCryptoLibraryPagesGoBackWithTheFreedHeapAndSecretsStillWork)
{
    for (int start = 0; start < 2; ++start) {
        auto store = Open();
        ASSERT_TRUE(store);
        ASSERT_GT(CryptoLibraryResidentKb(), 256) << "the opening maps them";
        runtime::ReleaseFreedHeap();
        EXPECT_LT(CryptoLibraryResidentKb(), 256) << (start == 0 ? "created" : "reopened");
        EXPECT_TRUE(store->Set("k", QString::number(start)));
        EXPECT_EQ(store->Get("k"), QString::number(start));
        EXPECT_GT(CryptoLibraryResidentKb(), 256) << "the secret's use maps them again";
    }
}

TEST_F(MachineCredentialStoreTest, SetReplacesRemoveForgetsAndEveryWriteUsesAFreshNonce)
{
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->Remove("never-set"));
    EXPECT_TRUE(store->Set("k", "one"));
    const QByteArray afterFirst = ReadAll(keychain);
    EXPECT_TRUE(store->Set("k", "one"));
    EXPECT_NE(ReadAll(keychain).mid(8, 12), afterFirst.mid(8, 12));
    EXPECT_TRUE(store->Set("k", "two"));
    EXPECT_EQ(store->Keys(), QStringList{"k"});
    EXPECT_EQ(store->Get("k"), QString("two"));
    EXPECT_TRUE(store->Remove("k"));
    EXPECT_FALSE(store->Get("k"));
    EXPECT_TRUE(store->Keys().isEmpty());
}

TEST_F(MachineCredentialStoreTest, ManySecretsAreSetAndRemovedTogether)
{
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Set("a", "old"));
    EXPECT_TRUE(store->SetAll({{"a", "new"}, {"b", "two"}, {"c", "three"}}));
    EXPECT_EQ(store->Get("a"), QString("new"));
    EXPECT_EQ(store->Get("c"), QString("three"));
    EXPECT_TRUE(store->RemoveAll({"a", "c", "never-set"}));
    EXPECT_EQ(store->Keys(), QStringList{"b"});
    EXPECT_EQ(Open()->Get("b"), QString("two"));

    // A store that does not decrypt refuses the whole change and is kept.
    WriteAll(keychain, "KVCRED01 but not ours");
    EXPECT_FALSE(store->SetAll({{"d", "four"}}));
    EXPECT_FALSE(store->RemoveAll({"b"}));
    EXPECT_EQ(ReadAll(keychain), QByteArray("KVCRED01 but not ours"));
}

TEST_F(MachineCredentialStoreTest, PasswordFileChecks)
{
    Open();
    const QByteArray good = ReadAll(password);
    struct Case {
        const char* name;
        std::function<void()> spoil;
        QString error;
        bool needsRoot = false;  // only root can hand a file to another user
    };
    const QString ownerOnly = "the service keychain password must be readable by its owner only";
    const QString invalid = "invalid service keychain password file";
    const Case cases[] = {
        {"group readable", [&] { QFile::setPermissions(password, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup); },
         ownerOnly},
        {"others readable", [&] { QFile::setPermissions(password, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther); },
         ownerOnly},
        {"others writable", [&] { QFile::setPermissions(password, QFile::ReadOwner | QFile::WriteOther); }, ownerOnly},
        {"owned by another user", [&] { ASSERT_EQ(::chown(QFile::encodeName(password).constData(), geteuid() + 1, -1), 0); },
         ownerOnly, true},
        {"a link to an owner-only file",
         [&] {
             WriteAll(root.Path("elsewhere"), good);
             QFile::setPermissions(root.Path("elsewhere"), QFile::ReadOwner | QFile::WriteOwner);
             QFile::remove(password);
             QFile::link(root.Path("elsewhere"), password);
         },
         ownerOnly},
        {"63 bytes", [&] { WriteAll(password, good.left(63)); }, invalid},
        {"65 bytes (a line end)", [&] { WriteAll(password, good + "\n"); }, invalid},
        {"missing beside the store", [&] { QFile::remove(password); }, "the service keychain password file is missing"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        QFile::remove(password);
        WriteAll(password, good);
        QFile::setPermissions(password, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray sealed = ReadAll(keychain);
        c.spoil();
        EXPECT_EQ(OpenFails(), c.error) << c.name;
        EXPECT_EQ(ReadAll(keychain), sealed) << c.name;
    }
}

TEST_F(MachineCredentialStoreTest, AStoreThatDoesNotDecryptIsNeverOverwritten)
{
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Set("config/x", "kept"));

    // A store file sealed under another password.
    TempRoot other;
    auto foreign = runtime::CreateMachineCredentialStore(other.Path("state"), nullptr);
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(foreign->Set("config/y", "theirs"));
    const QByteArray replaced = ReadAll(other.Path("state/credentials.keychain"));
    WriteAll(keychain, replaced);

    EXPECT_FALSE(store->Get("config/x"));
    EXPECT_TRUE(store->Keys().isEmpty());
    EXPECT_FALSE(store->Set("config/z", "new"));
    EXPECT_FALSE(store->Remove("config/y"));
    EXPECT_EQ(ReadAll(keychain), replaced);

    const QString expected = "cannot unlock the service keychain (authentication failed)";
    EXPECT_EQ(OpenFails(), expected);
    QByteArray flipped = replaced;
    flipped[flipped.size() - 1] = static_cast<char>(flipped.back() ^ 1);
    WriteAll(keychain, flipped);
    EXPECT_EQ(OpenFails(), expected);
    WriteAll(keychain, "KVCRED01");
    EXPECT_EQ(OpenFails(), expected);
    EXPECT_EQ(ReadAll(keychain), "KVCRED01");
}

TEST_F(MachineCredentialStoreTest, LostStoreStartsEmptyWithTheOldPassword)
{
    {
        auto store = Open();
        ASSERT_TRUE(store);
        store->Set("k", "v");
    }
    const QByteArray oldPassword = ReadAll(password);
    QFile::remove(keychain);
    QFile::remove(marker);
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->Keys().isEmpty());
    EXPECT_EQ(ReadAll(password), oldPassword);
    EXPECT_EQ(ReadAll(marker), "1");  // written again under any state root
}

TEST_F(MachineCredentialStoreTest, KeysListOnlyTheServicesItems)
{
    {
        auto store = Open();
        ASSERT_TRUE(store);
        store->Set("mine", "1");
    }
    // Add an item of another service to the same file, sealed with the same password.
    const runtime::KeychainCipher cipher(ReadAll(password));
    auto plaintext = cipher.Open(ReadAll(keychain));
    ASSERT_TRUE(plaintext);
    QJsonArray items = QJsonDocument::fromJson(*plaintext).array();
    items.append(QJsonObject{{"service", "someone-else"}, {"account", "theirs"}, {"data", "x"}});
    const auto sealed = cipher.Seal(QJsonDocument(items).toJson());
    ASSERT_TRUE(sealed);
    WriteAll(keychain, *sealed);

    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Keys(), QStringList{"mine"});
    EXPECT_FALSE(store->Get("theirs"));
    ASSERT_TRUE(store->Set("theirs", "ours"));  // our item, beside theirs
    const auto after = cipher.Open(ReadAll(keychain));
    ASSERT_TRUE(after);
    EXPECT_EQ(QJsonDocument::fromJson(*after).array().size(), 3);
}

TEST_F(MachineCredentialStoreTest, DirectoryThatCannotBeCreated)
{
    WriteAll(root.Path("plain"), "x");
    state = root.Path("plain/state");
    EXPECT_EQ(OpenFails(), "cannot create the service keychain directory");
}
