#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The vorn adapter serves its assemblies at the fixed instances 100 (input),
// 150 (output) and 151 (configuration). When the user configures other
// numbers, every request a client sends on a TCP session is rewritten before
// the stack sees it, so that the configured numbers reach the fixed instances
// and the fixed numbers themselves reach no instance. Replies are never
// rewritten, except for the port a ListIdentity reply announces.
namespace EthernetIpCipTranslation {

struct AdapterInstances {
    std::uint16_t input = 100;
    std::uint16_t output = 150;
    std::uint16_t config = 151;

    bool IsDefault() const { return input == 100 && output == 150 && config == 151; }
};

// Encapsulation header size and the largest body the adapter's session
// buffer (4096 bytes) can hold.
constexpr int kEncapsulationHeaderSize = 24;
constexpr int kMaxMessageBody = 4096 - kEncapsulationHeaderSize;

// Rewrites the assembly instances and connection points of one complete
// encapsulation message in place; its length never changes.
void TranslateAdapterRequest(QByteArray* message, const AdapterInstances& instances);

// Bytes of one TCP session between the socket and the stack.
struct TranslatedStream {
    QByteArray pending;  // received, not yet a whole message
    QByteArray ready;    // translated, not yet handed to the stack
};

// Moves every whole message at the front of pending, translated, to the end
// of ready. A length field beyond kMaxMessageBody passes everything pending on
// untranslated: the stack refuses such a message itself.
void SplitMessages(TranslatedStream* stream, const AdapterInstances& instances);

// Writes port into the socket-address item of a ListIdentity reply, so that
// an adapter listening on another port than 44818 announces where it listens.
// Any other message is left alone.
void AnnounceListenPort(std::uint8_t* message, std::size_t length, std::uint16_t port);

}  // namespace EthernetIpCipTranslation
