#include "connections/protocol_failure_notices.h"

bool ProtocolFailureNotices::IsNew(const QString& name, const QString& failure) const
{
    return !told.value(name).contains(failure);
}

void ProtocolFailureNotices::Told(const QString& name, const QString& failure)
{
    QSet<QString>& failures = told[name];
    if (failures.size() >= kMostFailuresPerProtocol)
        failures.clear();
    failures.insert(failure);
}

void ProtocolFailureNotices::Forget(const QString& name)
{
    told.remove(name);
}

void ProtocolFailureNotices::KeepOnly(const QStringList& names)
{
    const QSet<QString> kept(names.cbegin(), names.cend());
    for (auto it = told.begin(); it != told.end();) {
        if (kept.contains(it.key()))
            ++it;
        else
            it = told.erase(it);
    }
}
