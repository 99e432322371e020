#pragma once

#include <QString>
#include <QVariantMap>

namespace forms {

// Prefix of the compiled-in protocol form schemas.
inline constexpr const char kFormConfigResourcePrefix[] = ":/user_interface/qml_files/form_configs/";

// The form schema of a protocol type (display name or its normalised form, any
// case): {"ok": true, "fields", "path"} with the disconnected-buffer fields
// appended, or {"ok": false, "error"}.
QVariantMap ReadProtocolFormConfig(const QString& protocolType);

}  // namespace forms
