// GoogleTest entry for the Modbus driver tests: an application object for
// the event loop and the event log in a private directory.
#include "modbus_test_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir logRoot;
    ModbusTest::SetUpEventLog(logRoot.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
