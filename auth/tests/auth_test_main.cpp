// GoogleTest entry for the account tests: an application object for the
// event loop, a private log root whose errors the tests can read back, and
// no .env file picked up from wherever the tests run.
#include "environment_config.h"
#include "log_capture.h"
#include "log_manager.h"
#include "log_paths.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logs;
    LogPaths::SetRoot(logs.path());
    LogCapture::Install();
    EnvironmentConfig::SetImplicitDotEnvEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The writer thread stops while the application object still exists.
    LogManager::Instance()->flushAndStop();
    return result;
}
