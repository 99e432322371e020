/* Class-1 implicit I/O of the scanner: Forward_Open, cyclic O->T datagrams, T->O reception,
 * the receive watchdog and Forward_Close. */
#include <string.h>

#include "vorn/buf.h"
#include "vorn/cip.h"
#include "vorn/encap.h"
#include "vorn/socket_io.h"
#include "vorn_scanner_internal.h"

#define WATCHDOG_FAST_RPI_MS 50u

static uint16_t io_length(uint16_t size, uint8_t run_idle)
{
    return (uint16_t)(size + VORN_IO_SEQUENCE_SIZE + (run_idle ? VORN_IO_RUN_IDLE_SIZE : 0));
}

static void close_slot_sockets(scanner_implicit *slot)
{
    vorn_socket_close_and_clear(&slot->udp_socket);
    vorn_socket_close_and_clear(&slot->tcp_socket);
    memset(slot, 0, sizeof *slot);
}

/* Tells the target the connection is gone so it frees its connection entry and session at once;
 * nothing waits for the reply. */
static void send_forward_close(vorn_scanner *scanner, scanner_implicit *slot)
{
    uint8_t cip[VORN_CIP_FORWARD_CLOSE_SIZE];
    uint8_t cpf[VORN_CPF_UNCONNECTED_OVERHEAD + VORN_CIP_FORWARD_CLOSE_SIZE];
    uint8_t message[VORN_ENCAP_HEADER_SIZE + VORN_ENCAP_RR_PREFIX_SIZE + sizeof cpf];
    uint8_t unregister[VORN_ENCAP_HEADER_SIZE];
    size_t cip_length = 0, cpf_length = 0, message_length = 0, unregister_length = 0;
    if (slot->tcp_socket == NULL ||
        vorn_cip_build_forward_close(cip, sizeof cip, &cip_length, slot->connection_serial, slot->originator_serial,
                                     slot->params.ot_point, slot->params.to_point) != VORN_OK ||
        vorn_cpf_build_unconnected(cpf, sizeof cpf, &cpf_length, cip, cip_length) != VORN_OK ||
        vorn_encap_build_send_rr_data(message, sizeof message, &message_length, slot->session_handle, cpf,
                                      cpf_length) != VORN_OK ||
        vorn_encap_build_unregister_session(unregister, sizeof unregister, &unregister_length,
                                            slot->session_handle) != VORN_OK)
        return;
    vorn_put_u32_le(message + VORN_ENCAP_CONTEXT_OFFSET, scanner_next_context(scanner));
    if (vorn_socket_send_all(slot->tcp_socket, message, message_length, 0) == VORN_OK)
        vorn_socket_send_all(slot->tcp_socket, unregister, unregister_length, 0);
}

static vorn_status build_ot_datagram(scanner_implicit *slot)
{
    size_t length = 0;
    vorn_status status = vorn_cpf_build_class1_ot(slot->ot_datagram, sizeof slot->ot_datagram, &length,
                                                  slot->ot_connection_id, slot->ot_sequence, slot->ot_payload,
                                                  slot->ot_payload_length);
    if (status == VORN_OK)
        slot->ot_datagram_length = (uint16_t)length;
    return status;
}

static vorn_status forward_open(vorn_scanner *scanner, scanner_implicit *slot)
{
    if (scanner->connection_id_base == 0) {
        scanner->connection_id_base = SCANNER_CONNECTION_ID_BASE;
        scanner->connection_id_counter = 4;
    } else {
        scanner->connection_id_counter = (uint16_t)(scanner->connection_id_counter + 2);
    }
    slot->ot_connection_id = scanner->connection_id_base | scanner->connection_id_counter;
    slot->to_connection_id = slot->ot_connection_id + 1;
    slot->connection_serial = (uint16_t)slot->ot_connection_id;
    slot->originator_serial = SCANNER_ORIGINATOR_SERIAL;
    const vorn_implicit_params *params = &slot->params;
    uint8_t request[VORN_CIP_FORWARD_OPEN_SIZE];
    size_t request_length = 0;
    vorn_status status = vorn_cip_build_forward_open(
        request, sizeof request, &request_length, slot->ot_connection_id, slot->to_connection_id,
        slot->connection_serial, slot->originator_serial, params->rpi_ms * 1000u,
        (uint16_t)(io_length(params->ot_size, params->ot_run_idle) | VORN_CIP_CONNECTION_POINT_TO_POINT),
        (uint16_t)(io_length(params->to_size, params->to_run_idle) | VORN_CIP_CONNECTION_POINT_TO_POINT),
        params->ot_point, params->to_point);
    uint8_t reply[SCANNER_FORWARD_OPEN_REPLY_MAX];
    size_t reply_length = 0;
    if (status == VORN_OK)
        status = scanner_send_rr(scanner, slot->tcp_socket, slot->session_handle, request, request_length, reply,
                                 sizeof reply, &reply_length, SCANNER_IMPLICIT_TIMEOUT_MS);
    if (status != VORN_OK)
        return status;
    const uint8_t *cip = NULL;
    size_t cip_length = 0;
    return scanner_success_reply(reply, reply_length, 4, &cip, &cip_length);
}

static vorn_status open_slot(vorn_scanner *scanner, scanner_implicit *slot)
{
    const vorn_platform *host = vorn_platform_get();
    const vorn_implicit_params *params = &slot->params;
    vorn_status status = scanner_open_session(scanner, params->target, SCANNER_IMPLICIT_TIMEOUT_MS,
                                              &slot->tcp_socket, &slot->session_handle);
    if (status == VORN_OK)
        status = forward_open(scanner, slot);
    if (status == VORN_OK)
        status = host->socket_create(VORN_SOCKET_UDP, &slot->udp_socket);
    if (status == VORN_OK) {
        const vorn_sockaddr any = {0, 0};
        status = host->socket_bind(slot->udp_socket, any);
    }
    if (status == VORN_OK)
        status = host->socket_set_nonblocking(slot->udp_socket, 1);
    if (status != VORN_OK)
        return status;
    memset(slot->ot_payload, 0, sizeof slot->ot_payload);
    if (params->ot_run_idle)
        vorn_put_u32_le(slot->ot_payload + VORN_IO_SEQUENCE_SIZE, VORN_IO_RUN);
    slot->ot_payload_length = io_length(params->ot_size, params->ot_run_idle);
    return build_ot_datagram(slot);
}

vorn_status vorn_scanner_implicit_open(vorn_scanner *scanner, const vorn_implicit_params *params, int *index)
{
    if (scanner == NULL || params == NULL || index == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    /* Sizes the datagrams cannot carry are refused before anything is opened at the target. */
    if (VORN_IO_HEADER_SIZE + (size_t)io_length(params->ot_size, params->ot_run_idle) > VORN_IO_DATAGRAM_MAX ||
        VORN_IO_HEADER_SIZE + (size_t)io_length(params->to_size, params->to_run_idle) > VORN_IO_DATAGRAM_MAX)
        return VORN_ERR_PROTOCOL;
    scanner_implicit *slot = NULL;
    int chosen = -1;
    for (int i = 0; i < (int)VORN_SCANNER_MAX_IMPLICIT && slot == NULL; ++i) {
        if (!scanner->implicit[i].in_use) {
            slot = &scanner->implicit[i];
            chosen = i;
        }
    }
    if (slot == NULL)
        return VORN_ERR_BUSY;
    memset(slot, 0, sizeof *slot);
    slot->params = *params;
    if (slot->params.rpi_ms == 0)
        slot->params.rpi_ms = VORN_SCANNER_DEFAULT_RPI_MS;
    vorn_status status = open_slot(scanner, slot);
    if (status != VORN_OK) {
        close_slot_sockets(slot);
        return status;
    }
    slot->in_use = 1;
    slot->last_send_ms = 0;
    slot->last_receive_ms = vorn_platform_get()->monotonic_ms();
    *index = chosen;
    return VORN_OK;
}

static scanner_implicit *open_slot_at(vorn_scanner *scanner, int index, vorn_status *status)
{
    if (scanner == NULL || index < 0 || index >= (int)VORN_SCANNER_MAX_IMPLICIT) {
        *status = VORN_ERR_INVALID_ARGUMENT;
        return NULL;
    }
    if (!scanner->implicit[index].in_use) {
        *status = VORN_ERR_NOT_OPEN;
        return NULL;
    }
    *status = VORN_OK;
    return &scanner->implicit[index];
}

vorn_status vorn_scanner_implicit_write_ot(vorn_scanner *scanner, int index, const uint8_t *data, uint16_t length)
{
    if (data == NULL && length > 0)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_status status;
    scanner_implicit *slot = open_slot_at(scanner, index, &status);
    if (slot == NULL)
        return status;
    if (length > slot->params.ot_size)
        return VORN_ERR_INVALID_ARGUMENT;
    const size_t offset = VORN_IO_SEQUENCE_SIZE + (slot->params.ot_run_idle ? VORN_IO_RUN_IDLE_SIZE : 0);
    if (length > 0)
        memcpy(slot->ot_payload + offset, data, length);
    return VORN_OK;
}

vorn_status vorn_scanner_implicit_close(vorn_scanner *scanner, int index)
{
    vorn_status status;
    scanner_implicit *slot = open_slot_at(scanner, index, &status);
    if (slot == NULL)
        return status;
    send_forward_close(scanner, slot);
    close_slot_sockets(slot);
    return VORN_OK;
}

static uint64_t watchdog_limit_ms(uint32_t rpi_ms)
{
    if (rpi_ms > WATCHDOG_FAST_RPI_MS)
        return 10u * (uint64_t)rpi_ms > 500u ? 10u * (uint64_t)rpi_ms : 500u;
    return 3u * (uint64_t)rpi_ms > 100u ? 3u * (uint64_t)rpi_ms : 100u;
}

static void produce(scanner_implicit *slot, uint64_t now)
{
    ++slot->ot_sequence;
    ++slot->ot_count;
    vorn_put_u16_le(slot->ot_payload, slot->ot_count);
    if (build_ot_datagram(slot) == VORN_OK) {
        const vorn_sockaddr target = {slot->params.target, VORN_IO_UDP_PORT};
        vorn_platform_get()->socket_sendto(slot->udp_socket, slot->ot_datagram, slot->ot_datagram_length, target,
                                           NULL);
    }
    slot->last_send_ms = now;
}

static void consume(scanner_implicit *slot, uint64_t now)
{
    uint8_t datagram[VORN_IO_DATAGRAM_MAX];
    size_t received = 0;
    vorn_sockaddr source = {0, 0};
    if (vorn_platform_get()->socket_recvfrom(slot->udp_socket, datagram, sizeof datagram, &source, &received) !=
            VORN_OK ||
        received == 0)
        return;
    uint32_t connection_id = 0;
    if (source.address != slot->params.target ||
        vorn_io_datagram_connection_id(datagram, received, &connection_id) != VORN_OK ||
        connection_id != slot->to_connection_id)
        return;
    vorn_io_datagram parsed;
    if (vorn_io_datagram_parse(datagram, received, slot->params.to_size, slot->params.to_run_idle, &parsed) != VORN_OK)
        return;
    slot->last_receive_ms = now;
    if (slot->params.on_data != NULL)
        slot->params.on_data(slot->params.target, slot->params.to_point, parsed.data, parsed.data_length,
                             slot->params.user);
}

vorn_status vorn_scanner_poll(vorn_scanner *scanner)
{
    if (scanner == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    const vorn_platform *host = vorn_platform_get();
    for (size_t i = 0; i < VORN_SCANNER_MAX_IMPLICIT; ++i) {
        scanner_implicit *slot = &scanner->implicit[i];
        if (!slot->in_use)
            continue;
        uint64_t now = host->monotonic_ms();
        if (now - slot->last_send_ms >= slot->params.rpi_ms)
            produce(slot, now);
        consume(slot, host->monotonic_ms());
        now = host->monotonic_ms();
        if (now > slot->last_receive_ms && now - slot->last_receive_ms > watchdog_limit_ms(slot->params.rpi_ms)) {
            send_forward_close(scanner, slot);
            close_slot_sockets(slot);
        }
    }
    return VORN_OK;
}
