#include "driver_recorder.h"

#include "test_support.h"

#include <algorithm>

namespace TestSupport {

DriverRecorder::DriverRecorder(ProtocolType type, const ProtocolData& data)
    : protocol(ProtocolIf::CreateProtocol(type, data, nullptr))
{
    if (!protocol)
        return;
    QObject::connect(protocol.get(), &ProtocolIf::ValueChanged, protocol.get(),
                     [this](const QString&, const QString& tag, const QString& value,
                            const std::optional<QString>& ignore) { values.append({tag, value, ignore}); });
    QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                     [this](const QString&, const QString& status, bool) { statuses.append(status); });
}

ProtocolData DriverRecorder::Properties() const
{
    QFuture<ProtocolData> future = protocol->GetProperties();
    WaitUntil([&future] { return future.isFinished(); });
    return future.result();
}

bool DriverRecorder::WaitForStatus(const QString& status, int timeout_ms) const
{
    return WaitUntil([this, &status] { return !statuses.isEmpty() && statuses.last() == status; }, timeout_ms);
}

bool DriverRecorder::WaitForValue(const QString& tag, const QString& value, int timeout_ms) const
{
    return WaitUntil(
        [this, &tag, &value] {
            return std::any_of(values.cbegin(), values.cend(),
                               [&](const ValueEvent& event) { return event.tag == tag && event.value == value; });
        },
        timeout_ms);
}

bool DriverRecorder::Publish(const QString& tag, const QString& value, const QString& sender)
{
    QFuture<bool> future = protocol->Publish(tag, value, sender);
    WaitUntil([&future] { return future.isFinished(); });
    return future.isFinished() && future.resultCount() > 0 && future.result();
}

}  // namespace TestSupport
