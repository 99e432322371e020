#include "s7_plc_simulator.h"

#include "s7_pdu.h"
#include "s7_result.h"

namespace {

using Area = S7ValueCodec::Area;

// Bytes of one element of a word length a client may use; 0 refuses it.
int ElementBytes(int wordLength)
{
    if (wordLength < 0 || wordLength > 29)
        return 0;
    return s7wire::ElementSize(static_cast<std::uint8_t>(wordLength));
}

bool AreaOfCode(int code, Area* area)
{
    for (int i = 0; i < S7ValueCodec::Areas().size(); ++i) {
        if (S7ValueCodec::AreaCode(static_cast<Area>(i)) == code) {
            *area = static_cast<Area>(i);
            return true;
        }
    }
    return false;
}

} // namespace

S7PlcSimulator::S7PlcSimulator(std::function<void()> onClientWrite)
    : onClientWrite_(std::move(onClientWrite)),
      server_([this](const s7wire::AreaRequest& request, std::uint8_t* data) {
          return ServeRequest(request.write, request.area, request.dbNumber, static_cast<int>(request.start),
                              request.amount, request.wordLength, data);
      })
{
}

S7PlcSimulator::~S7PlcSimulator()
{
    Stop();
}

std::uint32_t S7PlcSimulator::Key(Area area, int dbNumber)
{
    const std::uint32_t block = area == Area::DB ? static_cast<std::uint32_t>(dbNumber) & 0xFFFF : 0;
    return static_cast<std::uint32_t>(S7ValueCodec::AreaCode(area)) << 16 | block;
}

bool S7PlcSimulator::AddArea(Area area, int dbNumber, int size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t key = Key(area, dbNumber);
    const auto it = areas_.constFind(key);
    const std::int64_t current = it == areas_.constEnd() ? 0 : it->size();
    const std::int64_t growth = std::max<std::int64_t>(0, size - current);
    if (totalBytes_ + growth > kMaxTotalBytes)
        return false;
    totalBytes_ += growth;
    QByteArray& bytes = areas_[key];
    bytes.append(static_cast<qsizetype>(growth), '\0');
    return true;
}

bool S7PlcSimulator::Start(const QString& address, int port, QString* error)
{
    server_.SetLocalPort(static_cast<std::uint16_t>(port));
    server_.SetMaxClients(kMaxClients);
    const std::int32_t result = server_.StartTo(address.toLatin1().toStdString());
    if (result != s7wire::kOk) {
        if (error != nullptr)
            *error = QString::fromLatin1(s7wire::ErrorText(result)).trimmed();
        return false;
    }
    running_ = true;
    return true;
}

void S7PlcSimulator::Stop()
{
    if (!running_)
        return;
    server_.Stop();
    running_ = false;
}

bool S7PlcSimulator::Edit(Area area, int dbNumber, const std::function<bool(QByteArray*)>& edit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = areas_.find(Key(area, dbNumber));
    if (it == areas_.end())
        return false;
    return edit(&it.value());
}

QByteArray S7PlcSimulator::Memory(Area area, int dbNumber) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return areas_.value(Key(area, dbNumber));
}

QList<S7PlcSimulator::WrittenRange> S7PlcSimulator::TakeClientWrites()
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<WrittenRange> taken;
    taken.swap(clientWrites_);
    notifyPending_ = false;
    return taken;
}

void S7PlcSimulator::RecordClientWrite(const WrittenRange& range)
{
    for (WrittenRange& known : clientWrites_) {
        if (known.area == range.area && known.dbNumber == range.dbNumber) {
            const int end = std::max(known.start + known.length, range.start + range.length);
            known.start = std::min(known.start, range.start);
            known.length = end - known.start;
            return;
        }
    }
    clientWrites_.append(range);
}

int S7PlcSimulator::ServeRequest(bool isWrite, int areaCode, int dbNumber, int start, int size, int wordLength,
                                 void* data)
{
    const int element = ElementBytes(wordLength);
    Area area = Area::DB;
    if (element == 0 || data == nullptr || !AreaOfCode(areaCode, &area) || size < 1 || start < 0)
        return 1;
    auto* bytes = static_cast<std::uint8_t*>(data);
    const bool bit = wordLength == s7wire::kWordBit;
    const bool counted = wordLength == s7wire::kWordCounter || wordLength == s7wire::kWordTimer;
    const std::int64_t position = bit ? start / 8 : counted ? 2LL * start : start;
    const std::int64_t length = static_cast<std::int64_t>(size) * element;
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = areas_.find(Key(area, dbNumber));
        if (it == areas_.end() || position + length > it->size())
            return 1;
        auto* memory = reinterpret_cast<std::uint8_t*>(it->data()) + position;
        if (!isWrite) {
            // A bit is answered as the addressed bit alone, 0 or 1.
            if (bit)
                bytes[0] = (memory[0] >> (start % 8)) & 1;
            else
                std::copy(memory, memory + length, bytes);
            return 0;
        }
        if (bit) {
            const auto mask = static_cast<std::uint8_t>(1 << (start % 8));
            memory[0] = (bytes[0] & 1) != 0 ? (memory[0] | mask) : (memory[0] & ~mask);
        } else {
            std::copy(bytes, bytes + length, memory);
        }
        RecordClientWrite({area, area == Area::DB ? dbNumber : 0, static_cast<int>(position), static_cast<int>(length)});
        notify = !notifyPending_;
        notifyPending_ = true;
    }
    if (notify && onClientWrite_)
        onClientWrite_();
    return 0;
}
