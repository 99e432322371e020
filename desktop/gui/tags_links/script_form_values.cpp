#include "tags_links/script_form_values.h"

#include "forms/script_form_rules.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Bounds on what the service will be asked to start: a path, command or
// argument line longer than this is not one a person typed, and a script
// that may hold a link for more than an hour holds its values back.
constexpr qsizetype kMaxScriptText = 4096;
constexpr int kMaxTimeoutMs = 3'600'000;
constexpr int kDefaultTimeoutMs = form_rules::kDefaultScriptTimeoutMs;
constexpr int kDefaultReturnType = form_rules::kDefaultScriptReturnType;
constexpr int kLastReturnType = form_rules::kLastScriptReturnType;

QString TrScriptForm(const char* text)
{
    return QCoreApplication::translate("ScriptFormValues", text);
}

QString TextBoundsError(const QString& path, const QString& command, const QString& inputs)
{
    if (path.size() > kMaxScriptText || command.size() > kMaxScriptText || inputs.size() > kMaxScriptText)
        return TrScriptForm("Script path, command and inputs must not exceed 4096 characters.");
    return {};
}

QString TimeoutError(int timeout)
{
    if (timeout < 1)
        return TrScriptForm("Timeout must be greater than 0.");
    if (timeout > kMaxTimeoutMs)
        return TrScriptForm("Timeout must not exceed 3600000 ms.");
    return {};
}

}  // namespace

bool BuildScriptConfigFromForm(const QVariantMap& values, const QString& script_name, const QVariantMap& current,
                               QVariantMap& result, QString& error)
{
    const QString path = values.value(QStringLiteral("scriptPath")).toString().trimmed();
    const QString command = values.value(QStringLiteral("scriptCommand")).toString().trimmed();
    const QString inputs = values.value(QStringLiteral("scriptInputs")).toString().trimmed();
    if (path.isEmpty()) {
        if (!command.isEmpty() || !inputs.isEmpty()) {
            error = TrScriptForm("Script folder/path is required.");
            return false;
        }
        result.clear();
        return true;
    }
    if (command.isEmpty()) {
        error = TrScriptForm("Script command is required.");
        return false;
    }
    error = TextBoundsError(path, command, inputs);
    if (!error.isEmpty())
        return false;

    result = current;
    result.insert(QStringLiteral("ScriptName"), script_name);
    result.insert(QStringLiteral("ScriptPath"), path);
    result.insert(QStringLiteral("ScriptCommand"), command);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    result.insert(QStringLiteral("ScriptArgs"), inputs.split(blanks, Qt::SkipEmptyParts));
    result.insert(QStringLiteral("ScriptArgsText"), inputs);

    const int timeout = values.value(QStringLiteral("scriptTimeout"),
                                     result.value(QStringLiteral("ScriptTimeout"), kDefaultTimeoutMs))
                            .toInt();
    error = TimeoutError(timeout);
    if (!error.isEmpty())
        return false;
    result.insert(QStringLiteral("ScriptTimeout"), timeout);

    const int type = values.value(QStringLiteral("scriptReturnType"),
                                  result.value(QStringLiteral("ScriptReturnType"), kDefaultReturnType))
                         .toInt();
    if (type < 0 || type > kLastReturnType) {
        error = TrScriptForm("Invalid output type.");
        return false;
    }
    result.insert(QStringLiteral("ScriptReturnType"), type);

    const QString enabledKey = QStringLiteral("scriptEnabled");
    const bool enabled = values.contains(enabledKey) ? values.value(enabledKey).toBool()
                                                     : result.value(QStringLiteral("ScriptEnabled"), true).toBool();
    result.insert(QStringLiteral("ScriptEnabled"), enabled);
    return true;
}

QString ScriptConfigBoundsError(const QVariantMap& config)
{
    const QString error = TextBoundsError(config.value(QStringLiteral("ScriptPath")).toString(),
                                          config.value(QStringLiteral("ScriptCommand")).toString(),
                                          config.value(QStringLiteral("ScriptArgsText")).toString());
    if (!error.isEmpty() || !config.contains(QStringLiteral("ScriptTimeout")))
        return error;
    return TimeoutError(config.value(QStringLiteral("ScriptTimeout")).toInt());
}
