#pragma once

// kv_harness run by an end-to-end driver test (the target defines
// KV_HARNESS_PATH): one configuration, its JSON-line events read as they come.
#include "test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

class HarnessProcess {
public:
    // The harness's standard error (a sanitizer's report, a crash message) is
    // shown when the test failed.
    ~HarnessProcess()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "kv_harness standard error:\n%s\n", process.readAllStandardError().constData());
    }

    bool Start(const QByteArray& configuration)
    {
        QFile file(dir.filePath("config.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(configuration) != configuration.size())
            return false;
        file.close();
        process.start(KV_HARNESS_PATH, {"--config", file.fileName(), "--log-root", dir.filePath("logs")});
        return process.waitForStarted(5000);
    }

    void Send(const QByteArray& line) { process.write(line + "\n"); }

    // Waits for an event that holds every member of wanted.
    bool WaitForEvent(const QJsonObject& wanted, int timeout_ms = 10000)
    {
        return TestSupport::WaitUntil(
            [&] {
                while (process.canReadLine())
                    events.append(QJsonDocument::fromJson(process.readLine()).object());
                return std::any_of(events.cbegin(), events.cend(), [&wanted](const QJsonObject& event) {
                    for (auto it = wanted.begin(); it != wanted.end(); ++it)
                        if (event.value(it.key()) != it.value())
                            return false;
                    return true;
                });
            },
            timeout_ms);
    }

    // The running harness, for signals and its end.
    QProcess& Process() { return process; }

    QList<QJsonObject> events;

private:
    QTemporaryDir dir;
    QProcess process;
};
