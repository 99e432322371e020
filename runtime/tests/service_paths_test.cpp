#include "service_paths.h"
#include "system_ca_certificates.h"
#include "temp_state.h"

#include <QDir>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using runtime::ServicePaths;

TEST(ServicePaths, MachineLocations)
{
    const ServicePaths paths = ServicePaths::ForMachine();
    EXPECT_EQ(paths.configDirectory, "/etc/korvane");
    EXPECT_EQ(paths.stateDirectory, "/var/lib/korvane");
    EXPECT_EQ(paths.ipcEndpoint, "/run/korvane/service.sock");
    EXPECT_EQ(paths.LockDirectory(), "/run/korvane");
    EXPECT_EQ(paths.ConfigurationFile(), "/etc/korvane/configuration.json");
    EXPECT_EQ(paths.BackupFile(), "/var/lib/korvane/configuration.json.lastgood");
}

TEST(ServicePaths, UnderRootPutsTheSocketInTheRootItself)
{
    const ServicePaths absolute = ServicePaths::UnderRoot("/srv/kv");
    EXPECT_EQ(absolute.configDirectory, "/srv/kv/config");
    EXPECT_EQ(absolute.stateDirectory, "/srv/kv/state");
    EXPECT_EQ(absolute.ipcEndpoint, "/srv/kv/service.sock");
    EXPECT_EQ(absolute.LockDirectory(), "/srv/kv");

    const ServicePaths relative = ServicePaths::UnderRoot("run/here");
    EXPECT_EQ(relative.configDirectory, "run/here/config");
    EXPECT_EQ(relative.ConfigurationFile(), "run/here/config/configuration.json");
    EXPECT_EQ(relative.LockDirectory(), QDir::current().absoluteFilePath("run/here"));
}

TEST(SystemCaCertificates, ReadsTheBundleAndFallsBackToQtsList)
{
    const auto bundled = runtime::SystemCaCertificates();
    EXPECT_FALSE(bundled.isEmpty());

    TempRoot root;
    WriteAll(root.Path("junk.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    const auto system = QSslConfiguration::systemCaCertificates();
    EXPECT_EQ(runtime::SystemCaCertificates(root.Path("junk.pem")), system);
    EXPECT_EQ(runtime::SystemCaCertificates(root.Path("absent.pem")), system);
}
