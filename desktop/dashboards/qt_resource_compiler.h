#pragma once

#include "dashboard_assets.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// Turns the generator's collection and page into one binary Qt resource with
// Qt's rcc, in a directory of its own under the temporary location that only
// this user can enter (the page carries the broker password). The collection
// is rebuilt from its one checked QML entry, never compiled as received, and
// every path from the generator stays inside the directory.
class QtResourceCompiler {
    // Its messages, from this file and the safe collection's checks, in one translation context.
    Q_DECLARE_TR_FUNCTIONS(QtResourceCompiler)

public:
    // On success the files stay for the caller, who calls Cleanup; on
    // failure they are already gone.
    bool Compile(const DashboardAssetResponse& response, const QString& outputName, DashboardAssetFiles& files,
                 QString& error) const;
    bool WriteGeneratedFiles(const DashboardAssetResponse& response, const QString& outputName,
                             DashboardAssetFiles& files, QString& error) const;
    static void Cleanup(const DashboardAssetFiles& files);
    // Qt's own rcc first (library executables, then binaries), then a copy
    // shipped beside the program, then the search path; empty when none.
    QString ResolveRccExecutable() const;
    bool BuildSafeQrcContent(const QString& qrcContent, const QString& qmlFileNameHint, QString& qmlRelativePath,
                             QString& safeQrc, QString& error) const;
    bool ResolveSafeFilePath(const QString& baseDirectory, const QString& relativePath, QString& absolutePath,
                             QString& error) const;

private:
    static bool IsSafeRelativePath(const QString& path);
    static QString SafeFileName(const QString& name, const QString& fallback);
    static bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString& error);
};
