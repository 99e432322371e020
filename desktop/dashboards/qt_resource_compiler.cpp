#include "qt_resource_compiler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kFinishTimeoutMs = 30000;
const QString kRcc = QStringLiteral("rcc");

// The page carries the broker password: nobody else may read it while it
// waits for rcc in the shared temporary directory.
constexpr QFile::Permissions kPrivateDirectory = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;

bool IsExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.isExecutable();
}

// Every directory from root down to path, each created owner-only.
bool MakePrivatePath(const QString& root, const QString& path)
{
    const QString relative = QDir(root).relativeFilePath(path);
    QString current = root;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        current = QDir(current).filePath(part);
        if (!QFileInfo(current).isDir() && !QDir().mkdir(current, kPrivateDirectory))
            return false;
    }
    return true;
}

}  // namespace

bool QtResourceCompiler::WriteFileBytes(const QString& path, const QByteArray& bytes, QString& error)
{
    // The caller made the parent directories, owner-only like the files.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kPrivateFile)) {
        error = QtResourceCompiler::tr("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        error = QtResourceCompiler::tr("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool QtResourceCompiler::WriteGeneratedFiles(const DashboardAssetResponse& response, const QString& outputName,
                                             DashboardAssetFiles& files, QString& error) const
{
    const QString directory =
        QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
            .filePath(QStringLiteral("korvane-dashboard-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    // mkdir, not mkpath: the directory must be a new one of ours, never one
    // someone else prepared under that name.
    QDir().mkpath(QFileInfo(directory).absolutePath());
    if (!QDir().mkdir(directory, kPrivateDirectory)) {
        error = QtResourceCompiler::tr("Could not create dashboard asset directory.");
        return false;
    }
    files.directory = directory;

    const QString qrcName = SafeFileName(response.qrcFileName, QStringLiteral("dashboard.qrc"));
    QString qmlRelativePath;
    QString safeQrc;
    if (!BuildSafeQrcContent(response.qrcContent, response.qmlFileName, qmlRelativePath, safeQrc, error))
        return false;
    const QString qrcPath = QDir(directory).filePath(qrcName);
    QString qmlPath;
    if (!ResolveSafeFilePath(directory, qmlRelativePath, qmlPath, error))
        return false;
    files.qrcPath = qrcPath;
    files.qmlPath = qmlPath;
    files.rccPath =
        QDir(directory).filePath(QStringLiteral("%1.rcc").arg(SafeFileName(outputName, QStringLiteral("dashboard"))));

    if (!MakePrivatePath(QDir(directory).canonicalPath(), QFileInfo(qmlPath).absolutePath())) {
        error = QtResourceCompiler::tr("Could not create dashboard asset directory.");
        return false;
    }
    return WriteFileBytes(files.qrcPath, safeQrc.toUtf8(), error) &&
           WriteFileBytes(files.qmlPath, response.qmlContent.toUtf8(), error);
}

QString QtResourceCompiler::ResolveRccExecutable() const
{
    const QDir program(QCoreApplication::applicationDirPath());
    const QStringList candidates{
        QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)).filePath(kRcc),
        QDir(QLibraryInfo::path(QLibraryInfo::BinariesPath)).filePath(kRcc),
        program.filePath(QStringLiteral("tools/%1").arg(kRcc)),
        program.filePath(QStringLiteral("../Resources/tools/%1").arg(kRcc)),
        program.filePath(QStringLiteral("../tools/%1").arg(kRcc)),
        QStandardPaths::findExecutable(kRcc),
    };
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && IsExecutableFile(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    }
    return QString();
}

bool QtResourceCompiler::Compile(const DashboardAssetResponse& response, const QString& outputName,
                                 DashboardAssetFiles& files, QString& error) const
{
    const auto fail = [&files](QString& out, const QString& text) {
        out = text;
        Cleanup(files);
        return false;
    };
    if (!WriteGeneratedFiles(response, outputName, files, error)) {
        Cleanup(files);
        return false;
    }
    const QString rcc = ResolveRccExecutable();
    if (rcc.isEmpty())
        return fail(error, QtResourceCompiler::tr("Qt resource compiler was not found."));

    QProcess process;
    process.setWorkingDirectory(files.directory);
    process.start(rcc, {QStringLiteral("-binary"), files.qrcPath, QStringLiteral("-o"), files.rccPath});
    if (!process.waitForStarted(kStartTimeoutMs) || !process.waitForFinished(kFinishTimeoutMs)) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kStartTimeoutMs);
        }
        return fail(error, QtResourceCompiler::tr("Qt resource compiler did not finish."));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString diagnostic = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return fail(error, diagnostic.isEmpty() ? QtResourceCompiler::tr("Qt resource compiler failed.") : diagnostic);
    }
    if (!QFileInfo::exists(files.rccPath))
        return fail(error, QtResourceCompiler::tr("Compiled dashboard RCC file was not created."));
    return true;
}

void QtResourceCompiler::Cleanup(const DashboardAssetFiles& files)
{
    for (const QString& path : {files.qrcPath, files.qmlPath, files.rccPath}) {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    if (!files.directory.isEmpty())
        QDir(files.directory).removeRecursively();
}
