// The compiler with Debian's rcc, with none, and with a fake one that reports
// what it found: pages that round-trip, hostile collections that write
// nothing outside the private directory, and nothing left behind.
#include "qt_resource_compiler.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Every compilation lands in a temporary location of the test's own, so
// whatever a case leaves or writes astray is seen.
class QtResourceCompilerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QDir().mkdir(scratch.filePath("tmp")));
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", scratch.filePath("tmp").toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", savedTmp); }

    QStringList LeftInTemp() const
    {
        return QDir(scratch.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir scratch;
    QByteArray savedTmp;
    QtResourceCompiler compiler;
};

DashboardAssetResponse Response(const QString& qrc, const QString& qmlName = QString())
{
    return {QStringLiteral("dashboard.qrc"), qmlName, qrc, QStringLiteral("import QtQuick\nText { text: \"é\" }\n")};
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int Mode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

}  // namespace

TEST_F(QtResourceCompilerTest, PagesRoundTripThroughDebiansRcc)
{
    struct Case {
        const char* name;
        QString qrc;
        QString qmlName;
        QString resourcePath;  // where the page is found once registered
        QString writtenAs;     // relative to the compilation directory
    };
    const QList<Case> cases{
        {"prefix kept, no alias", R"(<RCC><qresource prefix="/dash"><file>Dashboard.qml</file></qresource></RCC>)",
         "", ":/dash/Dashboard.qml", "Dashboard.qml"},
        {"backslash into a subdirectory", R"(<RCC><qresource prefix="/d2"><file> pages\Main.qml </file></qresource></RCC>)",
         "", ":/d2/pages/Main.qml", "pages/Main.qml"},
        {"alias kept, prefix from a later qresource",
         R"(<RCC><qresource><file alias="main.qml">x/Page.qml</file></qresource><qresource prefix="/d3"/></RCC>)", "",
         ":/d3/main.qml", "x/Page.qml"},
        {"no file entry: the generator's name", "<RCC/>", "Board.qml", ":/Board.qml", "Board.qml"},
        {"no file entry and no name", "<RCC/>", "", ":/Dashboard.qml", "Dashboard.qml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DashboardAssetFiles files;
        QString error;
        const DashboardAssetResponse response = Response(c.qrc, c.qmlName);
        ASSERT_TRUE(compiler.Compile(response, QStringLiteral("user-1"), files, error)) << error.toStdString();
        EXPECT_EQ(files.qmlPath, QDir(files.directory).canonicalPath() + "/" + c.writtenAs);
        EXPECT_EQ(Mode(files.directory), 0700);
        EXPECT_EQ(Mode(QFileInfo(files.qmlPath).absolutePath()), 0700);
        EXPECT_EQ(Mode(files.qmlPath), 0600);
        EXPECT_EQ(Mode(files.qrcPath), 0600);
        ASSERT_TRUE(QResource::registerResource(files.rccPath));
        EXPECT_EQ(ReadAll(c.resourcePath), response.qmlContent.toUtf8());
        EXPECT_TRUE(QResource::unregisterResource(files.rccPath));
        QtResourceCompiler::Cleanup(files);
        EXPECT_FALSE(QFileInfo::exists(files.directory));
    }
    EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}

TEST_F(QtResourceCompilerTest, HostileCollectionsAreRefusedAndLeaveNothing)
{
    const QString unsafePath = "Dashboard asset generator returned an unsafe QRC file path.";
    const QString qrc = R"(<RCC><qresource prefix="/p">%1</qresource></RCC>)";
    const QList<std::pair<QString, QString>> cases{
        {qrc.arg("<file>../escape.qml</file>"), unsafePath},
        {qrc.arg("<file>/tmp/escape.qml</file>"), unsafePath},
        {qrc.arg("<file>C:escape.qml</file>"), unsafePath},
        {qrc.arg("<file>a/../../escape.qml</file>"), unsafePath},
        {qrc.arg("<file>..\\escape.qml</file>"), unsafePath},
        {qrc.arg("<file>..</file>"), unsafePath},
        {qrc.arg("<file>Dashboard.qml</file><file>logo.png</file>"),
         "Dashboard asset generator returned unsupported QRC files."},
        {qrc.arg("<file>/etc/passwd</file>"), unsafePath},
        {qrc.arg("<file>A.qml</file><file>B.QML</file>"), "Dashboard asset generator returned multiple QML files."},
        {qrc.arg(R"(<file alias="../escape.qml">A.qml</file>)"),
         "Dashboard asset generator returned an unsafe QRC alias."},
        {qrc.arg(R"(<file alias="/abs.qml">A.qml</file>)"), "Dashboard asset generator returned an unsafe QRC alias."},
        {qrc.arg("<file><b>A.qml</b></file>"), "Dashboard asset generator returned invalid QRC content."},
        {"<RCC><qresource>", "Dashboard asset generator returned invalid QRC content."},
    };
    for (const auto& [collection, expected] : cases) {
        SCOPED_TRACE(collection.toStdString());
        DashboardAssetFiles files;
        QString error;
        EXPECT_FALSE(compiler.Compile(Response(collection), QStringLiteral("user-1"), files, error));
        EXPECT_EQ(error, expected);
        EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
    }
    DashboardAssetFiles files;
    QString error;
    EXPECT_FALSE(compiler.Compile(Response("<RCC/>", "page.txt"), "u", files, error));
    EXPECT_EQ(error, "Dashboard asset generator returned an unsafe QML file name.");
    EXPECT_TRUE(LeftInTemp().isEmpty());
}

TEST_F(QtResourceCompilerTest, FileNamesMadeSafe)
{
    struct Case {
        QString qrcFileName;
        QString outputName;
        QString qrc;
        QString rcc;
    };
    const QList<Case> cases{
        {"my dash.qrc", "user@example.com", "my_dash.qrc", "user_example.com.rcc"},
        {"", "   ", "dashboard.qrc", "dashboard.rcc"},
        {"../../x.qrc", "../u", ".._.._x.qrc", ".._u.rcc"},
    };
    for (const Case& c : cases) {
        DashboardAssetResponse response = Response("<RCC/>");
        response.qrcFileName = c.qrcFileName;
        DashboardAssetFiles files;
        QString error;
        ASSERT_TRUE(compiler.WriteGeneratedFiles(response, c.outputName, files, error)) << error.toStdString();
        EXPECT_EQ(QFileInfo(files.qrcPath).fileName(), c.qrc);
        EXPECT_EQ(QFileInfo(files.rccPath).fileName(), c.rcc);
        EXPECT_EQ(QFileInfo(files.qrcPath).absolutePath(), files.directory);
        QtResourceCompiler::Cleanup(files);
    }
    EXPECT_TRUE(LeftInTemp().isEmpty());
}

// The tool copied beside a qt.conf that sends Qt's library-executables and
// binaries paths to a directory of the test's, run with an empty PATH.
class RccLookupTest : public QtResourceCompilerTest {
protected:
    QJsonObject RunWithQtTools(const QString& toolsDir)
    {
        const QString bin = scratch.filePath("bin");
        QDir().mkpath(bin);
        const QString copy = bin + "/kv_compile_dashboard";
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(KV_COMPILE_DASHBOARD, copy));
        QFile conf(bin + "/qt.conf");
        EXPECT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(QStringLiteral("[Paths]\nPrefix=%1\nLibraryExecutables=%1\nBinaries=%1\n").arg(toolsDir).toUtf8());
        conf.close();
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", "");
        environment.insert("TMPDIR", scratch.filePath("tmp"));
        tool.setProcessEnvironment(environment);
        tool.start(copy, {});
        EXPECT_TRUE(tool.waitForFinished(30000));
        return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    }
};

TEST_F(RccLookupTest, NoRccAnywhere)
{
    const QString empty = scratch.filePath("no-tools");
    QDir().mkpath(empty);
    const QJsonObject answer = RunWithQtTools(empty);
    EXPECT_FALSE(answer.value("ok").toBool(true));
    EXPECT_EQ(answer.value("error").toString(), "Qt resource compiler was not found.");
    EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}

TEST_F(RccLookupTest, FailingRccSeesAPrivateDirectoryAndItsLineBecomesTheError)
{
    const QString tools = scratch.filePath("fake-tools");
    QDir().mkpath(tools);
    QFile fake(tools + "/rcc");
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // Started in the compilation directory with -binary QRC -o RCC.
    fake.write("#!/bin/sh\n"
               "echo \"  modes $(/usr/bin/stat -c %a .) $(/usr/bin/stat -c %a \"$2\") "
               "$(/usr/bin/stat -c %a Dashboard.qml)  \" >&2\n"
               "exit 1\n");
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QJsonObject answer = RunWithQtTools(tools);
    EXPECT_FALSE(answer.value("ok").toBool(true));
    EXPECT_EQ(answer.value("error").toString().toStdString(), "modes 700 600 600");
    EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}
