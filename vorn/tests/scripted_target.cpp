#include "scripted_target.h"

#include "peer_frames.h"

#include "vorn/cpf.h"
#include "vorn/encap.h"

namespace vorn_test {

ScriptedTarget::ScriptedTarget(CipHandler handler) : handler_(std::move(handler))
{
    FakeHost::instance().on_stream_send = [this](FakeSocket &socket) { serve(socket); };
}

Bytes ScriptedTarget::send_rr_reply(uint32_t session, uint32_t context, const Bytes &cip)
{
    Bytes reply = send_rr_message(session, cip);
    put_u32(reply, VORN_ENCAP_CONTEXT_OFFSET, context);
    return reply;
}

void ScriptedTarget::serve(FakeSocket &socket)
{
    while (socket.outbound.size() >= VORN_ENCAP_HEADER_SIZE) {
        const size_t total = VORN_ENCAP_HEADER_SIZE + get_u16(socket.outbound, 2);
        if (socket.outbound.size() < total)
            return;
        Bytes message(socket.outbound.begin(), socket.outbound.begin() + static_cast<std::ptrdiff_t>(total));
        socket.outbound.erase(socket.outbound.begin(), socket.outbound.begin() + static_cast<std::ptrdiff_t>(total));
        const uint16_t command = get_u16(message, 0);
        commands.push_back(command);
        if (command == VORN_ENCAP_REGISTER_SESSION) {
            Bytes reply = message;
            put_u32(reply, 4, next_session_handle);
            next_session_handle += 2;
            socket.inbound.insert(socket.inbound.end(), reply.begin(), reply.end());
        } else if (command == VORN_ENCAP_SEND_RR_DATA) {
            vorn_cpf cpf;
            if (vorn_cpf_parse(message.data() + 30, message.size() - 30, &cpf) != VORN_OK || cpf.count < 2)
                continue;
            Bytes request(cpf.items[1].data, cpf.items[1].data + cpf.items[1].length);
            requests.push_back(request);
            const std::optional<Bytes> cip = handler_(request);
            if (!cip)
                continue;
            const uint32_t context = get_u32(message, VORN_ENCAP_CONTEXT_OFFSET);
            if (stray_reply) {
                const Bytes stray = send_rr_reply(get_u32(message, 4), context + 1000, *stray_reply);
                socket.inbound.insert(socket.inbound.end(), stray.begin(), stray.end());
            }
            const Bytes reply = send_rr_reply(get_u32(message, 4), context, *cip);
            socket.inbound.insert(socket.inbound.end(), reply.begin(), reply.end());
        }
    }
}

}  // namespace vorn_test
