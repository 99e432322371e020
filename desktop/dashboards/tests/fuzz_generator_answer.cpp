// libFuzzer entry for what the dashboard generator answers: the body is read
// as the answer, and whatever it yields goes through the checks that stand
// between the answer and the files written for rcc (the collection rebuilt
// from its one page, and the page's path kept inside the directory).
#include "dashboard_asset_client.h"
#include "qt_resource_compiler.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_generator_answer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    static QTemporaryDir directory;
    (void)app;

    DashboardAssetResponse response;
    QString error;
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!DashboardAssetClient::ParseGeneratedAssetsResponse(body, response, error))
        return 0;
    const QtResourceCompiler compiler;
    QString page;
    QString collection;
    if (!compiler.BuildSafeQrcContent(response.qrcContent, response.qmlFileName, page, collection, error))
        return 0;
    QString absolute;
    if (compiler.ResolveSafeFilePath(directory.path(), page, absolute, error) &&
        !absolute.startsWith(directory.path() + QLatin1Char('/')))
        __builtin_trap();  // a page path that left the directory
    return 0;
}
