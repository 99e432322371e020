#pragma once

#include "models/tags_links_readers.h"

#include <QString>
#include <QVariantMap>

// Small readers the tag forms share with the link script form, so both read
// a tag's settings the same way.

// The answer of a form submission (or a link script form's opening) that
// is refused: exactly {"ok": false, "formError": message}.
QVariantMap FormFailure(const QString& message);

// A tag's or link's script configuration as the script form's six values
// ("scriptPath", "scriptCommand", "scriptInputs", "scriptTimeout",
// "scriptReturnType", "scriptEnabled"); out-of-range numbers read as their
// defaults so the form never shows a value it would refuse.
QVariantMap BuildScriptFormValues(const QVariantMap& script_config);
