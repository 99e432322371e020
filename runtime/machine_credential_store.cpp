#include "machine_credential_store.h"

#include "keychain_cipher.h"
#include "private_files.h"
#include "service_paths.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace runtime {

namespace {

constexpr qsizetype kPasswordBytes = 64;
// The store holds a few dozen short secrets; a file far beyond that is refused.
constexpr qint64 kMaxStoreFileBytes = 16LL * 1024 * 1024;

const QString kOwnerOnlyText = QStringLiteral("the service keychain password must be readable by its owner only");
const QString kAuthenticationFailed = QStringLiteral("authentication failed");

struct KeychainItem {
    QString service;
    QString account;
    QString data;
};

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

QString KeychainFailure(const char* operation, const QString& reason)
{
    return QStringLiteral("cannot %1 the service keychain (%2)").arg(QLatin1String(operation), reason);
}

// 256 random bits as 64 lower-case hex digits, made at run time.
QByteArray GeneratePassword()
{
    QByteArray password;
    password.reserve(kPasswordBytes);
    for (int i = 0; i < 8; ++i) {
        const quint32 value = QRandomGenerator::system()->generate();
        password.append(QByteArray::number(value, 16).rightJustified(8, '0'));
    }
    return password;
}

enum class PasswordRead { Read, Missing, NotOwnerOnly, Invalid };

// Reads the password file without following a link, and only when it is a
// regular file of the effective user that group and others can neither read
// nor write.
PasswordRead ReadPasswordFile(const QString& path, QByteArray& password)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? PasswordRead::Missing : PasswordRead::NotOwnerOnly;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        ::close(fd);
        return PasswordRead::NotOwnerOnly;
    }
    // One byte more than a password shows a file that is too long.
    QByteArray bytes(kPasswordBytes + 1, '\0');
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    if (total != kPasswordBytes) {
        Wipe(bytes);
        return PasswordRead::Invalid;
    }
    password = QByteArray(bytes.constData(), kPasswordBytes);
    Wipe(bytes);
    return PasswordRead::Read;
}

// The service's secrets in one encrypted file. Every change rewrites it
// atomically under a fresh nonce. What was read is kept only until the
// event loop of the store's thread takes its next turn: the secrets of a
// whole configuration are read or stored one by one within one turn, and
// reading and decrypting the file for each of them held that thread for
// tens of milliseconds; between turns nothing is kept. A file that exists
// but does not decrypt is never replaced: its secrets might still be
// recovered.
class ServiceKeychainCredentialStore final : public CredentialStore {
public:
    // Keeps only the key derived from the password; the cipher wipes it when
    // the store goes.
    ServiceKeychainCredentialStore(QString path, const QByteArray& password)
        : path(std::move(path))
        , cipher(password)
    {
    }

    std::optional<QString> Get(const QString& key) const override
    {
        const auto items = Unlock(nullptr);
        if (!items)
            return std::nullopt;
        const qsizetype index = Find(*items, key);
        if (index < 0)
            return std::nullopt;
        return items->at(index).data;
    }

    bool Set(const QString& key, const QString& value) override
    {
        return SetAll({{key, value}});
    }

    bool Remove(const QString& key) override
    {
        return RemoveAll({key});
    }

    // The file is rewritten, encrypted and synced once for all of them, not
    // once a secret: an apply of 80 protocols stores 80 passwords.
    bool SetAll(const QList<std::pair<QString, QString>>& entries) override
    {
        if (entries.isEmpty())
            return true;
        auto items = Unlock(nullptr);
        if (!items)
            return false;
        for (const auto& [key, value] : entries) {
            const qsizetype index = Find(*items, key);
            if (index >= 0)
                (*items)[index].data = value;
            else
                items->append(KeychainItem{QString::fromLatin1(kServiceLabel), key, value});
        }
        return Write(*items, nullptr);
    }

    bool RemoveAll(const QStringList& keys) override
    {
        if (keys.isEmpty())
            return true;
        auto items = Unlock(nullptr);
        if (!items)
            return false;
        const qsizetype before = items->size();
        for (const QString& key : keys) {
            const qsizetype index = Find(*items, key);
            if (index >= 0)
                items->removeAt(index);
        }
        return items->size() == before || Write(*items, nullptr);
    }

    QStringList Keys() const override
    {
        QStringList keys;
        const auto items = Unlock(nullptr);
        if (!items)
            return keys;
        for (const KeychainItem& item : *items) {
            if (item.service == QLatin1String(kServiceLabel))
                keys.append(item.account);
        }
        return keys;
    }

    // The service never kept secrets anywhere else on this platform.
    bool ImportLegacy() { return true; }

    // Reads and decrypts the file; *error tells the failed step ("open" or
    // "unlock") in the words of CreateMachineCredentialStore.
    std::optional<QList<KeychainItem>> Unlock(QString* error) const
    {
        if (turnItems)
            return turnItems;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = KeychainFailure("open", file.errorString());
            return std::nullopt;
        }
        // Read to the file's size, not to the bound: a buffer of the bound
        // would be reserved (and mapped) on every read of a few kilobytes,
        // and a save of many secrets reads the store once for each.
        const qint64 size = file.size();
        const QByteArray sealed = size <= kMaxStoreFileBytes ? file.read(size + 1) : QByteArray();
        QByteArray plaintext;
        if (sealed.size() <= kMaxStoreFileBytes)
            plaintext = cipher.Open(sealed).value_or(QByteArray());
        const QJsonDocument document = QJsonDocument::fromJson(plaintext);
        Wipe(plaintext);
        if (!document.isArray()) {
            if (error)
                *error = KeychainFailure("unlock", kAuthenticationFailed);
            return std::nullopt;
        }
        QList<KeychainItem> items;
        for (const QJsonValue& value : document.array()) {
            const QJsonObject item = value.toObject();
            items.append(KeychainItem{item.value(QStringLiteral("service")).toString(),
                                      item.value(QStringLiteral("account")).toString(),
                                      item.value(QStringLiteral("data")).toString()});
        }
        KeepForThisTurn(items);
        return items;
    }

    bool Write(const QList<KeychainItem>& items, QString* error)
    {
        QJsonArray array;
        for (const KeychainItem& item : items) {
            array.append(QJsonObject{{QStringLiteral("service"), item.service},
                                     {QStringLiteral("account"), item.account},
                                     {QStringLiteral("data"), item.data}});
        }
        QByteArray plaintext = QJsonDocument(array).toJson(QJsonDocument::Compact);
        const auto sealed = cipher.Seal(plaintext);
        Wipe(plaintext);
        if (!sealed) {
            if (error)
                *error = QStringLiteral("encryption failed");
            return false;
        }
        if (!WritePrivateFile(path, *sealed, error)) {
            ForgetTurnItems();
            return false;
        }
        KeepForThisTurn(items);
        return true;
    }

private:
    // Only on the thread the store was made on, and only while its event
    // loop runs: a turn must end for the items to be forgotten.
    void KeepForThisTurn(const QList<KeychainItem>& items) const
    {
        if (QThread::currentThread() != turnEnd.thread() || !QAbstractEventDispatcher::instance())
            return;
        turnItems = items;
        if (!std::exchange(turnEndPosted, true))
            QTimer::singleShot(0, &turnEnd, [this] { ForgetTurnItems(); });
    }

    void ForgetTurnItems() const
    {
        turnItems.reset();
        turnEndPosted = false;
    }

    static qsizetype Find(const QList<KeychainItem>& items, const QString& key)
    {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].service == QLatin1String(kServiceLabel) && items[i].account == key)
                return i;
        }
        return -1;
    }

    QString path;
    KeychainCipher cipher;
    mutable std::optional<QList<KeychainItem>> turnItems;
    mutable bool turnEndPosted = false;
    QObject turnEnd;  // lives on the store's thread; ends the turn's reading
};

std::unique_ptr<CredentialStore> NoStore(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return nullptr;
}

bool IsMachineStateDirectory(const QString& directory)
{
    return QDir::cleanPath(QFileInfo(directory).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(ServicePaths::ForMachine().stateDirectory).absoluteFilePath());
}

}  // namespace

std::unique_ptr<CredentialStore> CreateMachineCredentialStore(const QString& stateDirectory, QString* error)
{
    if (!MakePrivateDirectory(stateDirectory))
        return NoStore(error, QStringLiteral("cannot create the service keychain directory"));
    const QDir directory(stateDirectory);
    const QString keychainPath = directory.filePath(QStringLiteral("credentials.keychain"));
    const QFileInfo keychainInfo(keychainPath);
    const bool keychainExists = keychainInfo.exists() || keychainInfo.isSymLink();
    const QString passwordPath = directory.filePath(QStringLiteral("keychain-password"));

    QByteArray password;
    switch (ReadPasswordFile(passwordPath, password)) {
    case PasswordRead::Read:
        break;
    case PasswordRead::NotOwnerOnly:
        return NoStore(error, kOwnerOnlyText);
    case PasswordRead::Invalid:
        return NoStore(error, QStringLiteral("invalid service keychain password file"));
    case PasswordRead::Missing:
        // Without its password an existing store cannot be opened any more;
        // it is left as it is rather than replaced.
        if (keychainExists)
            return NoStore(error, QStringLiteral("the service keychain password file is missing"));
        password = GeneratePassword();
        if (!WritePrivateFile(passwordPath, password, nullptr)) {
            Wipe(password);
            return NoStore(error, QStringLiteral("cannot save the service keychain password"));
        }
        break;
    }

    auto store = std::make_unique<ServiceKeychainCredentialStore>(keychainPath, password);
    Wipe(password);
    QString failure;
    if (keychainExists) {
        if (!store->Unlock(&failure))
            return NoStore(error, failure);
    } else {
        QString reason;
        if (!store->Write({}, &reason))
            return NoStore(error, KeychainFailure("create", reason));
    }
    if (!QFile::setPermissions(keychainPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return NoStore(error, QStringLiteral("cannot restrict service keychain permissions"));

    const QString markerPath = directory.filePath(QStringLiteral("keychain-migration-complete"));
    if (!QFileInfo::exists(markerPath)) {
        const bool imported = !IsMachineStateDirectory(stateDirectory) || store->ImportLegacy();
        if (!imported || !WritePrivateFile(markerPath, QByteArrayLiteral("1"), nullptr))
            return NoStore(error, QStringLiteral("cannot finish the service keychain migration"));
    }
    return store;
}

}  // namespace runtime
