#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A working directory whose scripts/ai_report holds the stand-in training
// and analysis scripts and the real render_report.py; the report runner
// takes scripts from the working directory first. The previous working
// directory comes back when the object goes.
class ReportScriptsDir {
public:
    ReportScriptsDir() : previous(QDir::currentPath())
    {
        scripts = root.filePath("scripts/ai_report");
        QDir().mkpath(scripts);
        const QString standin = QStringLiteral(KV_SQL_TEST_SOURCE_DIR "/report_scripts/standin_script.py");
        for (const char* name : {"isolation_forest_train.py", "isolation_forest_analyze.py"})
            Copy(standin, name);
        Copy(QStringLiteral(KV_SOURCE_DIR "/scripts/ai_report/render_report.py"), "render_report.py");
        SetBehaviour({});
        QDir::setCurrent(root.path());
        // The Debian interpreter, which has matplotlib, whatever else PATH holds.
        qputenv("KORVANE_AI_PYTHON", "/usr/bin/python3");
    }
    ~ReportScriptsDir()
    {
        QDir::setCurrent(previous);
        qunsetenv("KORVANE_AI_PYTHON");
    }

    // behaviour.json: per script name, what the stand-in does.
    void SetBehaviour(const QJsonObject& behaviour)
    {
        QFile file(scripts + "/behaviour.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(behaviour).toJson());
    }

    QString Script(const QString& name) const { return scripts + "/" + name; }
    QString Root() const { return root.path(); }

private:
    void Copy(const QString& from, const QString& name)
    {
        const QString to = scripts + "/" + name;
        ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    QTemporaryDir root;
    QString scripts;
    QString previous;
};
