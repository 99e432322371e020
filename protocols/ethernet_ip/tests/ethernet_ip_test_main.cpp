// GoogleTest entry for the EtherNet/IP driver tests: an application object
// for the event loop and the event log in a private directory.
#include "ethernet_ip_test_support.h"
#include "log_manager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logRoot;
    EthernetIpTest::SetUpEventLog(logRoot.path());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    LogManager::Instance()->flushAndStop();
    return result;
}
