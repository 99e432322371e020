#include "forms/schema_cache.h"

#include "form_schema_reader.h"
#include "protocol_if.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace form_rules {

QVariantMap ProtocolFormSchema(const QString& protocolType)
{
    // One entry per known protocol type, so the cache cannot grow with the
    // spellings callers pass.
    static QMutex lock;
    static QHash<int, QVariantMap> schemas;
    const ProtocolType type = ProtocolIf::GetProtocolTypeFromString(protocolType);
    if (type == ProtocolType::Unknown)
        return forms::ReadProtocolFormConfig(protocolType);
    QMutexLocker locked(&lock);
    const auto found = schemas.constFind(static_cast<int>(type));
    if (found != schemas.cend())
        return *found;
    const QVariantMap schema = forms::ReadProtocolFormConfig(protocolType);
    if (schema.value(QStringLiteral("ok")).toBool())
        schemas.insert(static_cast<int>(type), schema);
    return schema;
}

}  // namespace form_rules
