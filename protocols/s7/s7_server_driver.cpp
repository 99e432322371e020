#include "s7_server_driver.h"

#include <QHash>
#include <QMetaObject>

namespace {

using Area = S7ValueCodec::Area;

int EndOf(const S7ValueCodec::TagLayout& layout)
{
    return S7ValueCodec::BytePosition(layout) + layout.width;
}

} // namespace

extern "C" const bool korvane_s7_server_registered =
    ProtocolIf::RegisterDriver<S7Server>(ProtocolType::S7Server, QStringLiteral("S7 Server"));

S7Server::S7Server(const ProtocolData& data, QObject* parent)
    : S7ProtocolBase(ProtocolType::S7Server, data, parent)
{
}

S7Server::~S7Server() = default;

void S7Server::HandleConnectEvent()
{
    simulator.reset();
    const std::optional<S7Config::Settings> settings = PrepareConnection();
    if (!settings)
        return;
    // Runs on a server thread: only hands the work to the protocol's thread.
    simulator = std::make_unique<S7PlcSimulator>(
        [this] { QMetaObject::invokeMethod(this, "ProcessClientWrites", Qt::QueuedConnection); });
    if (!AllocateAreas(settings->areaSize)) {
        ReportError(QStringLiteral("S7 server memory limit exceeded"),
                    QStringLiteral("The areas need more than %1 MiB; lower the area size or the number of data blocks")
                        .arg(S7PlcSimulator::kMaxTotalBytes / (1024 * 1024)),
                    QString());
        simulator.reset();
        return;
    }
    QString error;
    if (!simulator->Start(settings->ip, settings->port, &error)) {
        ConnectionFailed(QStringLiteral("Failed to start S7 server on %1:%2").arg(settings->ip).arg(settings->port),
                         error, QString());
        return;
    }
    MarkConnected();
}

void S7Server::ReleaseConnection()
{
    simulator.reset();
}

bool S7Server::AllocateAreas(int areaSize)
{
    for (const Area area : {Area::I, Area::Q, Area::M, Area::T, Area::C}) {
        if (!simulator->AddArea(area, 0, areaSize))
            return false;
    }
    for (const ResolvedTag& tag : std::as_const(resolvedTags)) {
        const S7ValueCodec::TagLayout& layout = tag.layout;
        if (!simulator->AddArea(layout.area, layout.dbNumber, std::max(EndOf(layout), areaSize)))
            return false;
        if (layout.dataType != QLatin1String("STRING"))
            continue;
        // Outside clients see the capacity in the maximum-length byte, as on a real PLC.
        simulator->Edit(layout.area, layout.dbNumber, [&layout](QByteArray* bytes) {
            (*bytes)[S7ValueCodec::BytePosition(layout)] = static_cast<char>(layout.width - 2);
            return true;
        });
    }
    return true;
}

void S7Server::ProcessClientWrites()
{
    if (!simulator || !protocolData.IsConnected())
        return;
    const QList<S7PlcSimulator::WrittenRange> written = simulator->TakeClientWrites();
    // One copy of each written area per batch, so its tags decode from one consistent picture.
    QHash<std::uint32_t, QByteArray> memory;
    for (const ResolvedTag& tag : std::as_const(resolvedTags)) {
        const S7ValueCodec::TagLayout& layout = tag.layout;
        const int position = S7ValueCodec::BytePosition(layout);
        const bool touched = std::any_of(written.cbegin(), written.cend(), [&](const S7PlcSimulator::WrittenRange& r) {
            return r.area == layout.area && r.dbNumber == layout.dbNumber && r.start < position + layout.width &&
                   position < r.start + r.length;
        });
        if (!touched)
            continue;
        const std::uint32_t key = S7PlcSimulator::Key(layout.area, layout.dbNumber);
        auto area = memory.find(key);
        if (area == memory.end())
            area = memory.insert(key, simulator->Memory(layout.area, layout.dbNumber));
        PublishTag(tag, *area, 0);
    }
}

void S7Server::WriteToTag(QString tag, QString value)
{
    const ResolvedTag* resolved = FindTag(tag);
    if (!simulator || !protocolData.IsConnected() || resolved == nullptr)
        return;
    const S7ValueCodec::TagLayout layout = resolved->layout;
    QString canonical;
    QString error;
    // Under the simulator's lock, so outside clients never see half a value.
    const bool written = simulator->Edit(layout.area, layout.dbNumber, [&](QByteArray* bytes) {
        return S7ValueCodec::Encode(layout, value, bytes, 0, &error) &&
               S7ValueCodec::Decode(layout, *bytes, 0, &canonical, &error);
    });
    if (!written) {
        ReportError(QStringLiteral("Failed to encode S7 tag"), QStringLiteral("%1: %2").arg(tag, error), QString());
        return;
    }
    SetLastValue(tag, canonical);
}
