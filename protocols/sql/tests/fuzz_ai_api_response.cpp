// libFuzzer entry for the language-model API's reply body: any bytes must
// give an answer or an error text, never a crash.
#include "sql_ai_report_runner.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const SqlAiReportRunner runner(QStringLiteral("fuzz"), nullptr, nullptr);
    QString answer;
    QString error;
    const bool ok = runner.ExtractReportFromApiResponse(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), answer, error);
    if (ok == answer.isEmpty() || ok != error.isEmpty())
        __builtin_trap();
    return 0;
}
