#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace cli {

// Results go to standard output, everything else to standard error, one line
// each; both are flushed so a script sees them in order.
inline void WriteLine(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

inline void WriteError(const QString& text)
{
    WriteLine(stderr, text);
}

inline void WriteWarnings(const QStringList& warnings)
{
    for (const QString& warning : warnings)
        WriteError(QStringLiteral("warning: ") + warning);
}

}  // namespace cli
