#include "protocol_if.h"

#include "future_handoff_lock.h"
#include "thread_annotations.h"

#include <QDebug>
#include <QThread>
#include <QFuture>
#include <QMutexLocker>

void ProtocolIf::CustomProtocolDeleter::operator()(ProtocolIf* protocol) const
{
    if (!protocol)
        return;
    if (QThread::currentThread() == protocol->thread())
        delete protocol;
    else {
        KORVANE_HANDOFF_SEND(protocol);
        protocol->deleteLater();
    }
}

QString ProtocolIf::KnownFailure() const
{
    const QMutexLocker lock(&failureLock);
    return knownFailure;
}

void ProtocolIf::MakeFailureKnown(const QString& reason)
{
    const QMutexLocker lock(&failureLock);
    knownFailure = reason;
}

bool ProtocolIf::AcceptProtocolData(const ProtocolData&)
{
    return true;
}

QFuture<QList<bool>> ProtocolIf::PublishBatch(QList<PublishRequest> batch)
{
    QList<QFuture<bool>> published;
    published.reserve(batch.size());
    for (PublishRequest& request : batch) {
        published.append(request.scriptConfig.isEmpty()
                             ? Publish(std::move(request.holder), std::move(request.value), std::move(request.sender))
                             : PublishWithScript(std::move(request.holder), std::move(request.value),
                                                 std::move(request.sender), std::move(request.scriptConfig)));
    }
    // The publishes finish on the protocol's thread while these wait on them.
    const QMutexLocker lock(&Protocols::FutureHandoffLock());
    return QtFuture::whenAll(published.begin(), published.end()).then([](const QList<QFuture<bool>>& finished) {
        QList<bool> accepted;
        accepted.reserve(finished.size());
        // A publish without a result died with its destination; the link
        // is not at fault.
        for (const QFuture<bool>& each : finished)
            accepted.append(each.isCanceled() || each.resultCount() == 0 || each.result());
        return accepted;
    });
}

QMap<ProtocolType, QString>& ProtocolIf::TypeRegistry()
{
    static QMap<ProtocolType, QString> names;
    return names;
}

QMap<ProtocolType, ProtocolIf::Factory>& ProtocolIf::Registry()
{
    static QMap<ProtocolType, Factory> factories;
    return factories;
}

namespace {

QMap<ProtocolType, ProtocolIf::Normalizer>& NormalizerRegistry()
{
    static QMap<ProtocolType, ProtocolIf::Normalizer> normalizers;
    return normalizers;
}

}  // namespace

bool ProtocolIf::RegisterProtocol(ProtocolType type, const QString& display_name, Factory factory,
                                  Normalizer normalizer)
{
    if (Registry().contains(type))
        return false;
    if (!TypeRegistry().contains(type))
        TypeRegistry().insert(type, display_name);
    Registry().insert(type, std::move(factory));
    if (normalizer)
        NormalizerRegistry().insert(type, normalizer);
    return true;
}

void ProtocolIf::NormalizeProtocolData(ProtocolData& data)
{
    if (const Normalizer normalizer = NormalizerRegistry().value(data.type))
        normalizer(data);
}

ProtocolIf::Pointer ProtocolIf::CreateProtocol(const ProtocolType& type, const ProtocolData& data, QObject* parent)
{
    const auto it = Registry().constFind(type);
    if (it == Registry().constEnd() || !*it) {
        qWarning().noquote() << "Please register protocol first " << static_cast<int>(type);
        return nullptr;
    }
    return (*it)(data, parent);
}

ProtocolType ProtocolIf::GetProtocolTypeFromString(const QString& text)
{
    const QString wanted = Protocols::NormalizeProtocolTypeName(text);
    if (wanted.isEmpty())
        return ProtocolType::Unknown;
    const auto& names = TypeRegistry();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (Protocols::NormalizeProtocolTypeName(it.value()) == wanted)
            return it.key();
    }
    return ProtocolType::Unknown;
}

QString ProtocolIf::GetStringTypeFromProtocolType(const ProtocolType& type)
{
    return TypeRegistry().value(type);
}

namespace Protocols {

namespace {

bool IsWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= 127)
        return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    return c.isLetterOrNumber();
}

}  // namespace

QString NormalizeProtocolTypeName(const QString& text)
{
    const QString upper = text.trimmed().toUpper();
    QString out;
    out.reserve(upper.size());
    bool separatorSeen = false;
    for (const QChar c : upper) {
        if (!IsWordCharacter(c)) {
            separatorSeen = true;
            continue;
        }
        if (separatorSeen && !out.isEmpty())
            out += QLatin1Char('_');
        separatorSeen = false;
        out += c;
    }
    return out;
}

}  // namespace Protocols
