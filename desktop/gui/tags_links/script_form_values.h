#pragma once

#include <QString>
#include <QVariantMap>

// Turns the script form's values ("scriptPath", "scriptCommand",
// "scriptInputs", "scriptTimeout", "scriptReturnType", "scriptEnabled") into
// a tag's or link's script configuration, written over current so keys the
// form does not produce stay. An empty result means no script. False with
// error set when the values are refused; result is then meaningless.
bool BuildScriptConfigFromForm(const QVariantMap& values, const QString& script_name, const QVariantMap& current,
                               QVariantMap& result, QString& error);

// Why a stored script configuration is out of bounds, or empty when it is
// within them; the same bounds the form applies.
QString ScriptConfigBoundsError(const QVariantMap& config);
