#include "temp_state.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class KvStoreTest : public ::testing::Test {
protected:
    ProgramRun KvStore(const QStringList& command, const QString& formConfigs = KORVANE_FORM_CONFIG_BUILD_DIR)
    {
        QProcess process;
        process.start(KV_STORE_PROGRAM,
                      QStringList{"--state-root", root.Path(), "--form-configs", formConfigs} + command);
        EXPECT_TRUE(process.waitForFinished(30000));
        return ProgramRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                   QString::fromUtf8(process.readAllStandardError())};
    }

    TempRoot root;
};

}  // namespace

TEST_F(KvStoreTest, SaveLoadAndListThroughTheProgram)
{
    WriteAll(root.Path("input.json"),
             R"({"Broker": {"Type": "MQTT", "CustomData": {"User": "u", "Pass": "cli-secret-text"}}})");
    const ProgramRun saved = KvStore({"save", root.Path("input.json")});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_EQ(saved.out, "outcome=Saved revision=1 message=\n");
    EXPECT_EQ(KvStore({"save", root.Path("input.json")}).out, "outcome=Saved revision=2 message=\n");
    EXPECT_FALSE(ReadAll(root.Path("config/configuration.json")).contains("cli-secret-text"));
    EXPECT_FALSE(ReadAll(root.Path("state/credentials.keychain")).contains("cli-secret-text"));

    const ProgramRun loaded = KvStore({"load"});
    EXPECT_EQ(loaded.exitCode, 0);
    EXPECT_TRUE(loaded.out.startsWith("source=Active\nwarning=\nrevision=2\nmissing=\n")) << loaded.out.toStdString();
    EXPECT_TRUE(loaded.out.contains(R"("Pass":"cli-secret-text")"));

    // The input file had no ids, so each save gave the protocol a new one and
    // stored its secret anew; only the copy's and the active file's survive.
    const QStringList keys = KvStore({"keys"}).out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(keys.size(), 2);
    for (const QString& key : keys)
        EXPECT_TRUE(key.startsWith("config/")) << key.toStdString();
}

TEST_F(KvStoreTest, RefusesToStartWithoutSchemasOrWithAnOpenPasswordFile)
{
    const ProgramRun noSchemas = KvStore({"keys"}, root.Path("nowhere"));
    EXPECT_EQ(noSchemas.exitCode, 1);
    EXPECT_EQ(noSchemas.err.trimmed(), QString("no protocol form schemas found in '%1'").arg(root.Path("nowhere")));

    ASSERT_EQ(KvStore({"keys"}).exitCode, 0);
    QFile::setPermissions(root.Path("state/keychain-password"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const ProgramRun open = KvStore({"keys"});
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_EQ(open.err.trimmed(),
              "cannot open the credential store: the service keychain password must be readable by its owner only");
}
