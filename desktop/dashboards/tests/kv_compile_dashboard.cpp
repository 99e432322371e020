// Compiles one small dashboard page and prints {"ok", "error"} as a JSON
// line. Tests copy it beside a qt.conf of their own, so that Qt's own rcc
// is looked for where the test says.
#include "qt_resource_compiler.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DashboardAssetResponse response;
    response.qrcContent = QStringLiteral("<RCC><qresource prefix=\"/dash\"><file>Dashboard.qml</file></qresource></RCC>");
    response.qmlContent = QStringLiteral("import QtQuick\nItem {}\n");
    DashboardAssetFiles files;
    QString error;
    const bool ok = QtResourceCompiler().Compile(response, QStringLiteral("user-1"), files, error);
    if (ok)
        QtResourceCompiler::Cleanup(files);
    const QJsonObject answer{{"ok", ok}, {"error", error}};
    std::puts(QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
    return 0;
}
