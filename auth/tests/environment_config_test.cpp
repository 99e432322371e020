// The .env loading, each case in a fresh process because the loading runs
// once per process.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct DotEnvCase {
    const char* label;
    QByteArray file;                    // written as .env in the working directory
    QMap<QString, QString> environment; // set before the process starts
    QStringList arguments;              // options, then the names to read
    bool loaded;
    QJsonObject values;                 // expected values, null for unset
};

QJsonObject Probe(const DotEnvCase& c, const QString& dir)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {"KORVANE_ENV_FILE", "A", "B", "C", "D", "E", "F", "G", "H", "I"})
        environment.remove(name);
    for (auto it = c.environment.begin(); it != c.environment.end(); ++it)
        environment.insert(it.key(), it.value());
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(dir);
    probe.start(KV_ENV_PROBE_PATH, c.arguments);
    if (!probe.waitForFinished(10000))
        return {};
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

class DotEnvTest : public testing::TestWithParam<DotEnvCase> {};

TEST_P(DotEnvTest, LoadsTheFileIntoTheEnvironment)
{
    const DotEnvCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(".env"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.file);
    file.close();
    QFile other(dir.filePath("other.env"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("A=from-other\n");
    other.close();

    const QJsonObject result = Probe(c, dir.path());
    EXPECT_EQ(result.value("loaded").toBool(), c.loaded);
    EXPECT_EQ(result.value("values").toObject(), c.values)
        << QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString();
}

const QJsonValue kUnset = QJsonValue(QJsonValue::Null);

INSTANTIATE_TEST_SUITE_P(
    Cases, DotEnvTest,
    testing::Values(
        DotEnvCase{"PlainAndComments", "# comment\n\nA=1\r\n  B = two words # kept  \n", {}, {"A", "B"}, true,
                   {{"A", "1"}, {"B", "two words # kept"}}},
        DotEnvCase{"ExportWithBlanksOrTab", "export   A=1\nexport\tB=2\nexport \nexport C=3\n", {},
                   {"A", "B", "C", "export"}, true, {{"A", "1"}, {"B", kUnset}, {"C", "3"}, {"export", kUnset}}},
        DotEnvCase{"EmptyValueAndFirstLineWins", "A=\nA=late\nB=first\nB=second\n", {}, {"A", "B"}, true,
                   {{"A", ""}, {"B", "first"}}},
        DotEnvCase{"SkippedLines", "=1\nNOEQUALS\n1A=x\nA-B=y\nC=ok\n", {}, {"C", "1A", "A-B", "NOEQUALS"}, true,
                   {{"C", "ok"}, {"1A", kUnset}, {"A-B", kUnset}, {"NOEQUALS", kUnset}}},
        DotEnvCase{"Quotes",
                   "A=\"a\\tb\"\nB='a\\tb'\nC=\"mixed'\nD=\"\nE=\"  padded  \"\nF=''\n", {},
                   {"A", "B", "C", "D", "E", "F"}, true,
                   {{"A", "a\tb"}, {"B", "a\\tb"}, {"C", "\"mixed'"}, {"D", "\""}, {"E", "padded"}, {"F", ""}}},
        DotEnvCase{"EscapesInOrder", "A=\"x\\\\ny\"\nB=\"q\\\"q\\r\"\nC=\"back\\\\slash\"\n", {}, {"A", "B", "C"},
                   true, {{"A", "x\\\ny"}, {"B", "q\"q"}, {"C", "back\\slash"}}},
        DotEnvCase{"EnvironmentWins", "A=file\nB=file\n", {{"A", "  from env  "}, {"B", ""}}, {"A", "B"}, true,
                   {{"A", "from env"}, {"B", ""}}},
        DotEnvCase{"ExplicitFileOnly", "A=implicit\n", {{"KORVANE_ENV_FILE", " other.env "}}, {"A"}, true,
                   {{"A", "from-other"}}},
        DotEnvCase{"UnopenableExplicitFile", "A=implicit\n", {{"KORVANE_ENV_FILE", "missing.env"}, {"B", " b "}},
                   {"A", "B"}, false, {{"A", kUnset}, {"B", "b"}}},
        DotEnvCase{"ImplicitFilesOff", "A=implicit\n", {}, {"--no-implicit", "A"}, false, {{"A", kUnset}}},
        DotEnvCase{"EmptyFileStopsTheSearch", "", {}, {"A"}, true, {{"A", kUnset}}}),
    [](const testing::TestParamInfo<DotEnvCase>& info) { return std::string(info.param.label); });

}  // namespace
