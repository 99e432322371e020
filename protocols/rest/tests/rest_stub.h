#pragma once

#include "driver_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>

// The stub API (rest_stub_server.py): routes in, recorded requests out.
class RestStub {
public:
    bool Start(const QJsonObject& routes = {})
    {
        if (!process.Start("/usr/bin/python3", {KORVANE_REST_STUB, QJsonDocument(routes).toJson()}) ||
            !process.WaitForOutput("\n"))
            return false;
        const QByteArray first = process.Output().split('\n').first();
        port = QJsonDocument::fromJson(first).object().value("port").toInt();
        return port > 0;
    }

    QString Url(const QString& path = {}) const { return QString("http://127.0.0.1:%1%2").arg(port).arg(path); }

    QList<QJsonObject> Requests()
    {
        QList<QJsonObject> requests;
        for (const QJsonObject& line : Lines())
            if (line.contains("method"))
                requests << line;
        return requests;
    }

    // The client closed the connection of an answer to path that was not
    // complete.
    bool Closed(const QString& path)
    {
        for (const QJsonObject& line : Lines())
            if (line.value("closed") == path)
                return true;
        return false;
    }

    bool WaitForRequests(qsizetype count, int timeout_ms = 5000)
    {
        return TestSupport::WaitUntil([&] { return Requests().size() >= count; }, timeout_ms);
    }

    int port = 0;

private:
    QList<QJsonObject> Lines()
    {
        QList<QJsonObject> objects;
        // The first line is the port; the last piece may be a line still
        // being written.
        const QList<QByteArray> lines = process.Output().split('\n');
        for (qsizetype i = 1; i + 1 < lines.size(); ++i)
            objects << QJsonDocument::fromJson(lines[i]).object();
        return objects;
    }

    PeerProcess process;
};
