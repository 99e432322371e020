#include "s7_plc_connection.h"

#include "s7_pdu.h"
#include "s7_result.h"

namespace {

using Area = S7ValueCodec::Area;

std::uint8_t WordLengthOf(Area area)
{
    if (area == Area::T)
        return s7wire::kWordTimer;
    if (area == Area::C)
        return s7wire::kWordCounter;
    return s7wire::kWordByte;
}

auto Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

} // namespace

QString S7PlcConnection::Status::Text() const
{
    return QString::fromLatin1(s7wire::ErrorText(code)).trimmed();
}

S7PlcConnection::Status S7PlcConnection::Connect(const S7Config::Settings& settings)
{
    client_.SetRemotePort(static_cast<std::uint16_t>(settings.port));
    client_.SetTimeouts(settings.requestTimeoutMs, settings.requestTimeoutMs, settings.requestTimeoutMs);
    client_.SetConnectionType(static_cast<std::uint16_t>(settings.connectionType));
    return {client_.ConnectTo(settings.ip.toLatin1().toStdString(), settings.rack, settings.slot)};
}

void S7PlcConnection::Disconnect()
{
    client_.Disconnect();
}

S7PlcConnection::Status S7PlcConnection::Read(Area area, int dbNumber, int start, int amount, QByteArray* bytes)
{
    const bool counted = area == Area::T || area == Area::C;
    bytes->fill('\0', counted ? 2 * amount : amount);
    return {client_.ReadArea(S7ValueCodec::AreaCode(area), dbNumber, start, amount, WordLengthOf(area),
                             reinterpret_cast<std::uint8_t*>(bytes->data()))};
}

S7PlcConnection::Status S7PlcConnection::Write(const S7ValueCodec::TagLayout& layout, const QByteArray& encoded)
{
    const std::uint8_t area = S7ValueCodec::AreaCode(layout.area);
    if (encoded.isEmpty())
        return {s7wire::kErrInvalidParameter};
    if (layout.dataType == QLatin1String("BOOL")) {
        const std::uint8_t bit = (static_cast<std::uint8_t>(encoded[0]) >> layout.bit) & 1;
        return {client_.WriteArea(area, layout.dbNumber, 8 * layout.offset + layout.bit, 1, s7wire::kWordBit, &bit)};
    }
    if (layout.dataType == QLatin1String("STRING")) {
        // The PLC's own maximum-length byte is checked and never overwritten.
        if (encoded.size() < 2)
            return {s7wire::kErrInvalidParameter};
        const int length = static_cast<std::uint8_t>(encoded[1]);
        if (encoded.size() < 2 + length)
            return {s7wire::kErrInvalidParameter};
        std::uint8_t maximum = 0;
        const std::int32_t read =
            client_.ReadArea(area, layout.dbNumber, layout.offset, 1, s7wire::kWordByte, &maximum);
        if (read != s7wire::kOk)
            return {read};
        if (maximum != 0 && length > maximum)
            return {s7wire::kErrTextTooLong};
        return {client_.WriteArea(area, layout.dbNumber, layout.offset + 1, length + 1, s7wire::kWordByte,
                                  Bytes(encoded) + 1)};
    }
    const bool counted = layout.area == Area::T || layout.area == Area::C;
    const int count = counted ? static_cast<int>(encoded.size()) / 2 : static_cast<int>(encoded.size());
    return {client_.WriteArea(area, layout.dbNumber, layout.offset, count, WordLengthOf(layout.area), Bytes(encoded))};
}
