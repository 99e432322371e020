// The client's application identity, session time-out and PKI folders, set
// up for the user-name and certificate modes.
#include "opc_ua_client.h"

#include "data_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Copies source into target, creating target; a file already at the
// destination fails the copy. What was copied before a failure stays.
bool CopyDirRecursively(const QString& source, const QString& target)
{
    if (!QDir().mkpath(target))
        return false;
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString destination = QDir(target).filePath(entry.fileName());
        const bool copied = entry.isDir() ? CopyDirRecursively(entry.filePath(), destination)
                                          : QFile::copy(entry.filePath(), destination);
        if (!copied)
            return false;
    }
    return true;
}

}  // namespace

bool OpcUaClient::SetParameters(ua::Client::Pki& pki)
{
    const QMap<QString, QVariant>& settings = protocolData.customData;
    client->setApplicationUri(QStringLiteral("urn:%1:Korvane:%2")
                                  .arg(settings.value(QStringLiteral("Ip")).toString(),
                                       settings.value(QStringLiteral("Uri")).toString()));
    client->setSessionTimeout(settings.value(QStringLiteral("Timeout")).toInt());

    // A failure is reported at the highest severity and ends this attempt;
    // the process goes on.
    const QString pkiDir = DataPaths::Root() + "/pki";
    if (!QFileInfo::exists(pkiDir) && !CopyDirRecursively(QStringLiteral(":/pki"), pkiDir)) {
        qCritical("Could not set up directory %s!", qUtf8Printable(pkiDir));
        return false;
    }
    const QDir root(pkiDir);
    pki.trustListDir = root.absoluteFilePath(QStringLiteral("trusted/certs"));
    pki.revocationListDir = root.absoluteFilePath(QStringLiteral("trusted/crl"));
    pki.issuerListDir = root.absoluteFilePath(QStringLiteral("issuers/certs"));
    pki.issuerRevocationListDir = root.absoluteFilePath(QStringLiteral("issuers/crl"));
    for (const QString& folder : {pki.issuerListDir, pki.issuerRevocationListDir}) {
        if (!QDir().mkpath(folder)) {
            qCritical("Could not create directory %s!", qUtf8Printable(folder));
            return false;
        }
    }
    return true;
}
