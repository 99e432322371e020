// GoogleTest entry for the EtherNet/IP driver tests: an application object
// for the event loop and the event log in a private directory, mirrored.
#include "log_capture.h"
#include "log_manager.h"
#include "log_paths.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logRoot;
    LogPaths::SetRoot(logRoot.path());
    LogCapture::Install();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    LogManager::Instance()->flushAndStop();
    return result;
}
