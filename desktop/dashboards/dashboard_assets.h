#pragma once

#include <QString>

// What the dashboard generator answered: proposed file names (may be empty)
// and the texts of the resource collection and the QML page. Untrusted.
struct DashboardAssetResponse {
    QString qrcFileName;
    QString qmlFileName;
    QString qrcContent;
    QString qmlContent;
};

// The files of one compilation, all absolute paths inside directory.
struct DashboardAssetFiles {
    QString directory;
    QString qrcPath;
    QString qmlPath;
    QString rccPath;
};
