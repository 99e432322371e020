// A Qt runtime without its SQL driver plugins: the protocol says so and
// opens nothing.
#include "log_capture.h"
#include "sql_database_client.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QSqlDatabase>

#include <gtest/gtest.h>

namespace {

TEST(SqlDriverMissing, ReportedWithTheDriversOnOffer)
{
    QCoreApplication::setLibraryPaths({});
    ASSERT_FALSE(QSqlDatabase::isDriverAvailable("QPSQL"));
    LogCapture::Clear();
    ProtocolData data;
    data.name = "P";
    const ProtocolIf::Pointer protocol = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
    QStringList statuses;
    QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                     [&](const QString&, const QString& status, bool) { statuses << status; });
    protocol->Connect();
    EXPECT_EQ(statuses, QStringList{"Error"});
    EXPECT_EQ(protocol->GetProperties().result().customData.value("LastConnectionError").toString(),
              "Requested SQL driver is not available in this Qt runtime. dbType=PostgreSQL driver=QPSQL "
              "host=localhost port=5432 database=<empty> user=<empty> availableDrivers=" +
                  QSqlDatabase::drivers().join(", "));
    EXPECT_FALSE(QSqlDatabase::contains(static_cast<SqlDatabaseClient*>(protocol.get())->ConnectionName()));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [] { return LogCapture::CountErrorsContaining("Requested SQL driver is not available") == 1; }));
}

}  // namespace
