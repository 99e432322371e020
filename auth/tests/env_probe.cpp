// kv_env_probe [--no-implicit] NAME...: loads the environment configuration
// as a fresh process does and prints {"loaded": bool, "values": {NAME: value
// or null when unset}} on one line.
#include "environment_config.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList names = app.arguments().mid(1);
    if (names.value(0) == QLatin1String("--no-implicit")) {
        names.removeFirst();
        EnvironmentConfig::SetImplicitDotEnvEnabled(false);
    }
    const bool loaded = EnvironmentConfig::LoadDotEnv();
    QJsonObject values;
    for (const QString& name : names) {
        const QByteArray bytes = name.toUtf8();
        const QString value = EnvironmentConfig::Value(bytes.constData());
        values.insert(name, qEnvironmentVariableIsSet(bytes.constData()) ? QJsonValue(value) : QJsonValue());
    }
    const QJsonObject result{{"loaded", loaded}, {"values", values}};
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
