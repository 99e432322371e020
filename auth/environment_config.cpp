#include "environment_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> implicitFilesEnabled{true};
std::once_flag loadOnce;
bool loaded = false;

QStringList CandidateFiles()
{
    const QString explicitFile = QString::fromUtf8(qgetenv("KORVANE_ENV_FILE")).trimmed();
    if (!explicitFile.isEmpty())
        return {explicitFile};
    QStringList candidates;
    if (!implicitFilesEnabled.load())
        return candidates;
    candidates << QDir::current().filePath(QStringLiteral(".env"));
    // Without an application object the program's directory is unknown.
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        if (!appDir.isEmpty())
            candidates << QDir(appDir).filePath(QStringLiteral(".env"));
    }
    candidates.removeDuplicates();
    return candidates;
}

// Escapes of a double-quoted value, replaced in this order, each through the
// whole value: "\\\\n" therefore ends as a backslash and a line feed.
QString ReplaceEscapes(QString value)
{
    static const std::pair<QLatin1String, QLatin1String> kEscapes[] = {
        {QLatin1String("\\n"), QLatin1String("\n")},
        {QLatin1String("\\r"), QLatin1String("\r")},
        {QLatin1String("\\t"), QLatin1String("\t")},
        {QLatin1String("\\\""), QLatin1String("\"")},
        {QLatin1String("\\\\"), QLatin1String("\\")},
    };
    for (const auto& [sequence, replacement] : kEscapes)
        value.replace(sequence, replacement);
    return value;
}

QString UnquoteValue(const QString& raw)
{
    if (raw.size() < 2 || raw.front() != raw.back())
        return raw;
    const QChar quote = raw.front();
    if (quote == QLatin1Char('"'))
        return ReplaceEscapes(raw.mid(1, raw.size() - 2));
    if (quote == QLatin1Char('\''))
        return raw.mid(1, raw.size() - 2);
    return raw;
}

void ApplyLine(QString line)
{
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return;
    if (line.startsWith(QLatin1String("export "))) {
        line = line.mid(7).trimmed();
        if (line.isEmpty())
            return;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return;
    const QString name = line.left(equals).trimmed();
    if (!kName.match(name).hasMatch())
        return;
    const QByteArray nameBytes = name.toUtf8();
    // The process environment wins, and so does an earlier line.
    if (qEnvironmentVariableIsSet(nameBytes.constData()))
        return;
    const QString value = UnquoteValue(line.mid(equals + 1).trimmed());
    qputenv(nameBytes.constData(), value.toUtf8());
}

void Load()
{
    for (const QString& candidate : CandidateFiles()) {
        QFile file(candidate);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::Utf8);
        QString line;
        while (stream.readLineInto(&line))
            ApplyLine(line);
        loaded = true;
        return;
    }
}

}  // namespace

void EnvironmentConfig::SetImplicitDotEnvEnabled(bool enabled)
{
    implicitFilesEnabled.store(enabled);
}

bool EnvironmentConfig::LoadDotEnv()
{
    std::call_once(loadOnce, Load);
    return loaded;
}

QString EnvironmentConfig::Value(const char* name)
{
    LoadDotEnv();
    return QString::fromUtf8(qgetenv(name)).trimmed();
}
