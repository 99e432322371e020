#include "log_file_wait.h"

#include "log_paths.h"
#include "test_support.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>

namespace LogFiles {

bool WaitForLine(const QStringList& fragments, int timeout_ms)
{
    const auto found = [&fragments] {
        QDirIterator files(LogPaths::Root(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine());
                if (std::all_of(fragments.cbegin(), fragments.cend(),
                                [&line](const QString& fragment) { return line.contains(fragment); }))
                    return true;
            }
        }
        return false;
    };
    return TestSupport::WaitUntil(found, timeout_ms);
}

}  // namespace LogFiles
