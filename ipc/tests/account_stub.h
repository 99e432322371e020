#pragma once

#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// The REST test stub playing the account service; prints {"port": N} first.
class AccountStub {
public:
    explicit AccountStub(const QJsonObject& routes)
    {
        process.start("/usr/bin/python3", {KORVANE_REST_STUB, QJsonDocument(routes).toJson(QJsonDocument::Compact)});
        process.waitForStarted();
        TestSupport::WaitUntil([&] { return process.canReadLine(); });
        port = QJsonDocument::fromJson(process.readLine()).object()["port"].toInt();
    }
    ~AccountStub()
    {
        process.kill();
        process.waitForFinished();
    }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

private:
    QProcess process;
    int port = 0;
};

