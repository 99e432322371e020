#pragma once

#include <QString>
#include <QVariantMap>

namespace form_rules {

// The form schema of a protocol type as the reader gives it, read once per
// type for the life of the process: checks that run on every save need not
// read the compiled-in schema again. Answers for unknown types are not kept.
QVariantMap ProtocolFormSchema(const QString& protocolType);

}  // namespace form_rules
