// libFuzzer entry for the handling of account service answers: the first
// byte says whether the answer belongs to a token refresh, the rest is the
// body. Each answer lands on the session the earlier ones left behind.
#include "auth_handler.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_account_reply";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    static QTemporaryDir dir;
    static AuthHandler* handler = [] {
        AuthHandlerOptions options;
        options.settings = std::make_unique<QSettings>(dir.filePath("session.ini"), QSettings::IniFormat);
        return new AuthHandler(std::move(options));
    }();
    (void)app;
    if (size == 0)
        return 0;
    const bool refresh = (data[0] & 1) != 0;
    handler->ParseResponse(QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1)),
                           refresh);
    return 0;
}
