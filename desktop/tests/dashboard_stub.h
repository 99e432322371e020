#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// desktop/tests/dashboard_stub.py as a test's peer: started with its script,
// its port read from the first line, the requests it saw read back.
class DashboardStub {
public:
    explicit DashboardStub(const QJsonObject& script)
    {
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(DASHBOARD_STUB),
                       QString::fromUtf8(QJsonDocument(script).toJson(QJsonDocument::Compact))});
        // A line may arrive in pieces.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        port = QJsonDocument::fromJson(process.readLine()).object().value("port").toInt();
    }
    ~DashboardStub()
    {
        process.kill();
        process.waitForFinished(5000);
    }

    QString Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }

    // Every request line seen so far.
    QList<QJsonObject> Requests()
    {
        process.waitForReadyRead(200);
        while (process.bytesAvailable() && !process.canReadLine() && process.waitForReadyRead(1000)) {
        }
        while (process.canReadLine())
            seen.append(QJsonDocument::fromJson(process.readLine()).object());
        return seen;
    }

    int port = 0;

private:
    QProcess process;
    QList<QJsonObject> seen;
};

// Answers in the stub's script form.
inline QJsonObject Answer(int status, const QJsonValue& json)
{
    return {{"status", status}, {"json", json}};
}

inline QJsonObject Route(const QString& path, const QJsonArray& answers)
{
    return {{"POST " + path, answers}};
}
