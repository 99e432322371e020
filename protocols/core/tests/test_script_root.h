#pragma once

#include "process_policy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A private script directory that the child-process policy trusts, holding
// the test script (run with python3) and a copy of echo as a shell-free
// program. Constructing it configures the policy with checks in force;
// destroying it leaves the policy unconfigured.
class TestScriptRoot {
public:
    TestScriptRoot()
    {
        scripts = QDir(root.path()).canonicalPath() + "/scripts";
        tool = scripts + "/script_tool.py";
        echo = scripts + "/echo";
        valid = root.isValid() && QDir().mkpath(scripts)
            && QFile::copy(KORVANE_TEST_SCRIPTS_DIR "/script_tool.py", tool) && QFile::copy("/usr/bin/echo", echo)
            && QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && QFile::setPermissions(echo, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        ProcessPolicy::Settings settings;
        settings.enabled = true;
        settings.scriptRoots = {scripts};
        settings.trustedExecutableDirs = ProcessPolicy::DefaultTrustedExecutableDirs();
        settings.maxOutputBytes = 1048576;
        ProcessPolicy::Configure(settings);
    }

    ~TestScriptRoot() { ProcessPolicy::Configure({}); }

    TestScriptRoot(const TestScriptRoot&) = delete;
    TestScriptRoot& operator=(const TestScriptRoot&) = delete;

    QString Path() const { return root.path(); }

    QTemporaryDir root;
    QString scripts;
    QString tool;
    QString echo;
    bool valid = false;
};
