// Test entry for the framework's tests: an application object for event
// loops, a throw-away log root, and the log capture.
#include "log_capture.h"
#include "log_manager.h"
#include "log_paths.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir logRoot;
    LogPaths::SetRoot(logRoot.path());
    LogCapture::Install();
    const int result = RUN_ALL_TESTS();
    LogManager::Instance()->flushAndStop();
    return result;
}
