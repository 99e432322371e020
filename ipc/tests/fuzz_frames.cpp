// Fuzz entry for what a local peer can send and do. The bytes go through a
// frame decoder in one read, through another in two and through a third in
// reads no longer than it wants, straight from a device (as the service
// reads), and every payload through the message parser and the cutting of a listing, and a request's
// params through the reading and applying of a report settings change; the texts of each
// message through the audit line and the refusal of an oversized answer; and
// the same bytes, read as connects and hang-ups of a few users, through the
// connection shares.
#include "audit_record.h"
#include "caller_shares.h"
#include "frame_codec.h"
#include "ipc_messages.h"
#include "listing_text.h"
#include "report_settings_change.h"
#include "response_frame.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

// A caller's texts in every field stay on one line of bounded length.
void CheckAuditLine(const QString& text)
{
    ipc::AuditRecord record;
    record.method = record.outcome = record.role = record.requestId = text;
    const QString line = ipc::AuditLine(record);
    Require(line.size() < 4 * 6 * 130 + 100);
    for (QChar c : line)
        Require(c.category() != QChar::Other_Control && c != QChar::LineSeparator && c != QChar::ParagraphSeparator);
}

// Whatever the id, the refusal of an answer above the limit stays small.
void CheckSizeRefusal(const QString& id)
{
    const ipc::Response refusal = ipc::SizeRefusal(id, ipc::kMaxFrameBytes + 1);
    Require(ipc::EncodeFrame(ipc::ToJson(refusal)).size() < 1024);
}

// A change read from a peer's params, applied to stored configurations:
// the names stay distinct, the removed ones are gone and the named ones are
// there.
void CheckReportSettingsChange(const QJsonObject& params)
{
    const std::optional<runtime::ReportSettingsChange> change = runtime::ReportSettingsChange::FromJson(params, nullptr);
    if (!change)
        return;
    const auto nameOf = [](const QVariant& config) { return config.toMap().value("reportName").toString(); };
    QVariantMap settings{{runtime::kReportConfigsSetting,
                          QVariantList{QVariantMap{{"reportName", "a"}}, QVariantMap{{"reportName", "b"}}}}};
    change->ApplyTo(settings);
    QSet<QString> names;
    for (const QVariant& config : settings.value(runtime::kReportConfigsSetting).toList()) {
        Require(!names.contains(nameOf(config)));
        names.insert(nameOf(config));
    }
    for (const QString& removed : change->removed)
        Require(!names.contains(removed));
    for (const QVariant& config : change->configs)
        Require(names.contains(nameOf(config)));
}

void CheckMessage(const ipc::Message& message)
{
    if (message.request) {
        CheckReportSettingsChange(message.request->params);
        CheckAuditLine(message.request->method);
        CheckAuditLine(message.request->id);
        CheckSizeRefusal(message.request->id);
    } else if (message.response) {
        CheckAuditLine(message.response->error.code);
    }
}

// Where the parser reads a listing, its entries cut out and read one by one
// read the same; the cut never reaches past the payload.
void CheckListingCut(const QByteArray& payload)
{
    const std::optional<ipc::CutListing> cut = ipc::CutProtocolsArray(payload);
    if (!cut)
        return;
    Require(cut->answer.size() + cut->protocols.size() == payload.size() + 2);
    const QJsonDocument whole = QJsonDocument::fromJson(payload);
    if (!whole.isObject())
        return;
    const QJsonObject rest = QJsonDocument::fromJson(cut->answer).object();
    Require(rest.value("result").toObject().value("protocols") == QJsonArray());
    const QJsonArray protocols = whole.object().value("result").toObject().value("protocols").toArray();
    const std::optional<QList<QByteArray>> entries = ipc::ArrayElements(cut->protocols);
    Require(entries && entries->size() == protocols.size());
    for (qsizetype i = 0; i < protocols.size(); ++i)
        Require(QJsonDocument::fromJson('[' + entries->at(i) + ']').array().at(0) == protocols.at(i));
}

// Each byte connects (high bit set) or hangs up one connection of one of
// eight users, two of them administrators (uid 0 among them), one an
// operator, five readers. Shares and totals hold, and an administrator always
// finds a place while it holds less than its share and the administrators
// together less than the places only they may take; an operator likewise.
void CheckShares(const QByteArray& bytes)
{
    constexpr ipc::CallerShares::Limits kLimits{64, 16, 32, 48};
    const auto roleOf = [](quint32 uid) {
        return uid < 2 ? ipc::Role::Administrator : uid == 2 ? ipc::Role::Operator : ipc::Role::Read;
    };
    ipc::CallerShares shares(kLimits);
    for (char byte : bytes) {
        const quint32 uid = static_cast<quint8>(byte) & 0x07;
        if (static_cast<quint8>(byte) & 0x80)
            shares.TryTake(uid, roleOf(uid));
        else if (shares.Held(uid) > 0)
            shares.Release(uid, roleOf(uid));
        for (quint32 user = 0; user < 8; ++user)
            Require(shares.Held(user) <= kLimits.perUid);
        const qint64 readers = shares.HeldByRole(ipc::Role::Read);
        const qint64 administrators = shares.HeldByRole(ipc::Role::Administrator);
        Require(shares.Total() <= kLimits.total && readers <= kLimits.readRole &&
                readers + shares.HeldByRole(ipc::Role::Operator) <= kLimits.belowAdministrator);
        // The room told is exactly what a take gets.
        const qint64 room = shares.Room(uid, roleOf(uid));
        Require(shares.TryTake(uid, roleOf(uid), room + 1) != ipc::CallerShares::Refusal::None);
        if (room > 0) {
            Require(shares.TryTake(uid, roleOf(uid), room) == ipc::CallerShares::Refusal::None);
            shares.Release(uid, roleOf(uid), room);
        }
        if (shares.Held(0) < kLimits.perUid && administrators < kLimits.total - kLimits.belowAdministrator) {
            Require(shares.TryTake(0, ipc::Role::Administrator) == ipc::CallerShares::Refusal::None);
            shares.Release(0, ipc::Role::Administrator);
        }
        if (shares.Held(2) < kLimits.perUid && administrators == 0 && shares.HeldByRole(ipc::Role::Operator) <
                                                                          kLimits.belowAdministrator - kLimits.readRole) {
            Require(shares.TryTake(2, ipc::Role::Operator) == ipc::CallerShares::Refusal::None);
            shares.Release(2, ipc::Role::Operator);
        }
    }
}

// Read no further than the decoder wants, straight from a device as the
// service reads, the bytes give the same payloads as in one read, the
// decoder never holding more than one frame, and it fails where that one
// does.
void CheckReadsAsWanted(const QByteArray& bytes, const QByteArrayList& whole, bool wholeFailed)
{
    ipc::FrameDecoder decoder;
    QBuffer device;
    device.setData(bytes);
    Require(device.open(QIODevice::ReadOnly));
    QByteArrayList payloads;
    qsizetype held = 0;
    while (device.bytesAvailable() > 0 && decoder.Wanted() > 0) {
        const qint64 wanted = std::min<qint64>(decoder.Wanted(), device.bytesAvailable());
        Require(held + wanted <= 4 + qsizetype(ipc::kMaxFrameBytes));
        Require(decoder.ReadFrom(device, wanted) == wanted);
        held += wanted;
        if (const std::optional<QByteArray> payload = decoder.Next()) {
            payloads << *payload;
            held = 0;
        }
    }
    Require(payloads == whole);
    Require(decoder.Failed() == wholeFailed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype half = bytes.size() / 2;
    ipc::ErrorInfo error;
    QByteArrayList whole;
    bool wholeFailed = false;
    for (const QByteArrayList& reads : {QByteArrayList{bytes}, QByteArrayList{bytes.left(half), bytes.mid(half)}}) {
        ipc::FrameDecoder decoder;
        for (const QByteArray& chunk : reads) {
            decoder.Append(chunk);
            while (auto payload = decoder.Next()) {
                if (reads.size() == 1)
                    whole << *payload;
                if (const std::optional<ipc::Message> message = ipc::ParseMessage(*payload, &error))
                    CheckMessage(*message);
                CheckListingCut(*payload);
            }
        }
        wholeFailed = wholeFailed || (reads.size() == 1 && decoder.Failed());
    }
    CheckReadsAsWanted(bytes, whole, wholeFailed);
    CheckShares(bytes);
    return 0;
}
