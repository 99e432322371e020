/* Class-1 connections of the adapter: Forward_Open, Forward_Close, consumption, production and
 * the consumption watchdog. */
#include <string.h>

#include "vorn/cip.h"
#include "vorn/cpf.h"
#include "vorn_adapter_internal.h"

#define PRODUCTION_FALLBACK_MS 50u       /* interval used for RPIs below 1 ms */
#define WATCHDOG_FLOOR_MS 100u           /* keeps a brief scheduling stall from dropping fast connections */
#define CONNECTION_PATH_MAX_VALUES 3u
#define FORWARD_CLOSE_FIXED_SIZE 18u     /* through the reserved byte after the path size */

/* Offsets inside a Forward_Open request. */
enum {
    FO_OT_CONNECTION_ID = 8,
    FO_TO_CONNECTION_ID = 12,
    FO_CONNECTION_SERIAL = 16,
    FO_ORIGINATOR_VENDOR = 18,
    FO_ORIGINATOR_SERIAL = 20,
    FO_TIMEOUT_MULTIPLIER = 24,
    FO_OT_RPI = 28,
    FO_OT_PARAMETERS = 32,
    FO_TO_PARAMETERS = 38,
    FO_PATH_SIZE = 41,
    FO_PATH = 42
};

/* Offsets inside a Forward_Close request. */
enum { FC_CONNECTION_SERIAL = 8, FC_ORIGINATOR_VENDOR = 10, FC_ORIGINATOR_SERIAL = 12 };

static void raise_event(const vorn_adapter *adapter, vorn_io_event event)
{
    if (adapter->config.on_io_event != NULL)
        adapter->config.on_io_event(event, adapter->config.user);
}

static void connection_failure(vorn_buf *reply, uint8_t service, uint16_t extended_status)
{
    adapter_short_reply(reply, service, VORN_CIP_STATUS_CONNECTION_FAILURE);
    reply->data[3] = 1; /* one word of additional status */
    vorn_buf_write_u16_le(reply, extended_status);
}

static adapter_connection *free_connection(vorn_adapter *adapter)
{
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i)
        if (!adapter->connections[i].in_use)
            return &adapter->connections[i];
    return NULL;
}

/* Class 4 with points 150, 100 and optionally 0 or 151; the third point is returned. */
static bool parse_connection_path(const uint8_t *request, size_t length, uint16_t *config_point)
{
    const size_t words = request[FO_PATH_SIZE];
    if (words == 0 || FO_PATH + 2 * words > length)
        return false;
    const uint8_t *segment = request + FO_PATH;
    const uint8_t *end = segment + 2 * words;
    int class_id = -1;
    uint16_t values[CONNECTION_PATH_MAX_VALUES];
    size_t count = 0;
    while (segment < end) {
        const size_t left = (size_t)(end - segment);
        uint16_t value;
        if (left < 2)
            return false;
        if (segment[0] == VORN_CIP_SEGMENT_CLASS) {
            class_id = segment[1];
            segment += 2;
            continue;
        }
        if (segment[0] == VORN_CIP_SEGMENT_CONNECTION_POINT || segment[0] == VORN_CIP_SEGMENT_INSTANCE) {
            value = segment[1];
            segment += 2;
        } else if (segment[0] == VORN_CIP_SEGMENT_INSTANCE16 && left >= 4) {
            value = vorn_get_u16_le(segment + 2);
            segment += 4;
        } else {
            return false;
        }
        if (count == CONNECTION_PATH_MAX_VALUES)
            return false;
        values[count++] = value;
    }
    if (class_id != VORN_CIP_CLASS_ASSEMBLY || count < 2 || values[0] != VORN_ASSEMBLY_OUTPUT ||
        values[1] != VORN_ASSEMBLY_INPUT)
        return false;
    *config_point = count == 3 ? values[2] : 0;
    return count < 3 || *config_point == 0 || *config_point == VORN_ASSEMBLY_CONFIG;
}

/* Negotiates the run/idle header from the connection size; false when the size fits neither form. */
static bool negotiate_size(uint16_t parameters, uint16_t assembly_size, uint8_t configured_run_idle,
                           uint16_t *connection_size, uint8_t *run_idle)
{
    const uint16_t size = parameters & VORN_CIP_CONNECTION_SIZE_MASK;
    const uint32_t plain = (uint32_t)assembly_size + VORN_IO_SEQUENCE_SIZE;
    const uint32_t with_header = plain + VORN_IO_RUN_IDLE_SIZE;
    *connection_size = size;
    if (size == (configured_run_idle ? with_header : plain))
        *run_idle = configured_run_idle;
    else if (size == plain)
        *run_idle = 0;
    else if (size == with_header)
        *run_idle = 1;
    else
        return false;
    return true;
}

static bool fits_datagram(uint16_t connection_size)
{
    return VORN_IO_HEADER_SIZE + (size_t)connection_size <= VORN_IO_DATAGRAM_MAX;
}

static void reply_open_success(vorn_buf *reply, const uint8_t *request, uint32_t rpi_us)
{
    adapter_short_reply(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_STATUS_SUCCESS);
    /* Connection IDs, serial, vendor and originator serial, copied from the request. */
    vorn_buf_write_bytes(reply, request + FO_OT_CONNECTION_ID, FO_TIMEOUT_MULTIPLIER - FO_OT_CONNECTION_ID);
    vorn_buf_write_u32_le(reply, rpi_us); /* O->T API */
    vorn_buf_write_u32_le(reply, rpi_us); /* T->O API */
    vorn_buf_write_u8(reply, 0);          /* application reply size */
    vorn_buf_write_u8(reply, 0);
}

static uint32_t watchdog_timeout_ms(uint32_t rpi_us, uint8_t multiplier)
{
    const uint64_t scaled = ((uint64_t)rpi_us * (4u << (multiplier > 7 ? 7 : multiplier))) / 1000u;
    return scaled < WATCHDOG_FLOOR_MS ? WATCHDOG_FLOOR_MS : (uint32_t)(scaled > UINT32_MAX ? UINT32_MAX : scaled);
}

void adapter_forward_open(vorn_adapter *adapter, const adapter_session *session, const uint8_t *request,
                          size_t request_length, vorn_buf *reply)
{
    const vorn_adapter_config *config = &adapter->config;
    ++adapter->counters[CM_OPEN_REQUESTS];
    if (request_length < VORN_CIP_FORWARD_OPEN_SIZE) {
        ++adapter->counters[CM_OPEN_FORMAT_REJECTS];
        connection_failure(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_EXT_REQUEST_TOO_SHORT);
        return;
    }
    adapter_connection *connection = free_connection(adapter);
    if (connection == NULL) {
        ++adapter->counters[CM_OPEN_RESOURCE_REJECTS];
        connection_failure(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_EXT_NO_CONNECTION_SLOT);
        return;
    }
    uint16_t config_point = 0;
    if (!parse_connection_path(request, request_length, &config_point)) {
        ++adapter->counters[CM_OPEN_FORMAT_REJECTS];
        connection_failure(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_EXT_BAD_CONNECTION_PATH);
        return;
    }
    uint16_t ot_size = 0, to_size = 0;
    uint8_t ot_run_idle = 0, to_run_idle = 0;
    if (!negotiate_size(vorn_get_u16_le(request + FO_OT_PARAMETERS), config->output_size, config->output_run_idle,
                        &ot_size, &ot_run_idle)) {
        ++adapter->counters[CM_OPEN_FORMAT_REJECTS];
        connection_failure(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_EXT_OT_SIZE_MISMATCH);
        return;
    }
    if (!negotiate_size(vorn_get_u16_le(request + FO_TO_PARAMETERS), config->input_size, config->input_run_idle,
                        &to_size, &to_run_idle)) {
        ++adapter->counters[CM_OPEN_FORMAT_REJECTS];
        connection_failure(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_EXT_TO_SIZE_MISMATCH);
        return;
    }
    /* Assemblies too large for one I/O datagram would be accepted and then never carried. */
    if (!fits_datagram(ot_size) || !fits_datagram(to_size)) {
        ++adapter->counters[CM_OPEN_OTHER_REJECTS];
        connection_failure(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_EXT_INVALID_CONNECTION_SIZE);
        return;
    }
    const uint64_t now = vorn_platform_get()->monotonic_ms();
    memset(connection, 0, sizeof *connection);
    connection->in_use = 1;
    connection->ot_connection_id = vorn_get_u32_le(request + FO_OT_CONNECTION_ID);
    connection->to_connection_id = vorn_get_u32_le(request + FO_TO_CONNECTION_ID);
    connection->connection_serial = vorn_get_u16_le(request + FO_CONNECTION_SERIAL);
    connection->originator_vendor = vorn_get_u16_le(request + FO_ORIGINATOR_VENDOR);
    connection->originator_serial = vorn_get_u32_le(request + FO_ORIGINATOR_SERIAL);
    connection->rpi_us = vorn_get_u32_le(request + FO_OT_RPI);
    connection->timeout_ms = watchdog_timeout_ms(connection->rpi_us, request[FO_TIMEOUT_MULTIPLIER]);
    connection->ot_size = ot_size;
    connection->to_size = to_size;
    connection->consumed_instance = VORN_ASSEMBLY_OUTPUT;
    connection->produced_instance = VORN_ASSEMBLY_INPUT;
    connection->config_instance = config_point;
    connection->ot_run_idle = ot_run_idle;
    connection->to_run_idle = to_run_idle;
    connection->peer_address = session->peer_address;
    connection->last_send_ms = now;
    connection->last_receive_ms = now;
    reply_open_success(reply, request, connection->rpi_us);
    raise_event(adapter, VORN_IO_CONNECTION_OPENED);
}

void adapter_forward_close(vorn_adapter *adapter, const uint8_t *request, size_t request_length, vorn_buf *reply)
{
    ++adapter->counters[CM_CLOSE_REQUESTS];
    if (request_length < FORWARD_CLOSE_FIXED_SIZE) {
        ++adapter->counters[CM_CLOSE_FORMAT_REQUESTS];
        adapter_short_reply(reply, VORN_CIP_FORWARD_CLOSE, VORN_CIP_STATUS_NOT_ENOUGH_DATA);
        return;
    }
    const uint16_t serial = vorn_get_u16_le(request + FC_CONNECTION_SERIAL);
    const uint16_t vendor = vorn_get_u16_le(request + FC_ORIGINATOR_VENDOR);
    const uint32_t originator_serial = vorn_get_u32_le(request + FC_ORIGINATOR_SERIAL);
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i) {
        adapter_connection *connection = &adapter->connections[i];
        if (!connection->in_use || connection->connection_serial != serial ||
            connection->originator_vendor != vendor || connection->originator_serial != originator_serial)
            continue;
        memset(connection, 0, sizeof *connection);
        adapter_short_reply(reply, VORN_CIP_FORWARD_CLOSE, VORN_CIP_STATUS_SUCCESS);
        vorn_buf_write_bytes(reply, request + FC_CONNECTION_SERIAL, FORWARD_CLOSE_FIXED_SIZE - 2 - FC_CONNECTION_SERIAL);
        vorn_buf_write_u8(reply, 0); /* application reply size */
        vorn_buf_write_u8(reply, 0);
        raise_event(adapter, VORN_IO_CONNECTION_CLOSED);
        return;
    }
    ++adapter->counters[CM_CLOSE_OTHER_REQUESTS];
    connection_failure(reply, VORN_CIP_FORWARD_CLOSE, VORN_CIP_EXT_CONNECTION_NOT_FOUND);
}

/* Receives one datagram and hands its data to the connection named by its connection ID. */
static void consume_one(vorn_adapter *adapter, uint64_t now)
{
    const vorn_adapter_config *config = &adapter->config;
    uint8_t datagram[VORN_IO_DATAGRAM_MAX];
    size_t received = 0;
    vorn_sockaddr source = {0, 0};
    uint32_t connection_id = 0;
    if (vorn_platform_get()->socket_recvfrom(adapter->implicit_udp_socket, datagram, sizeof datagram, &source,
                                             &received) != VORN_OK ||
        vorn_io_datagram_connection_id(datagram, received, &connection_id) != VORN_OK)
        return;
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i) {
        adapter_connection *connection = &adapter->connections[i];
        if (!connection->in_use || connection->ot_connection_id != connection_id)
            continue;
        connection->peer_address = source.address;
        connection->peer_port = source.port;
        vorn_io_datagram parsed;
        if (vorn_io_datagram_parse(datagram, received, config->output_size, connection->ot_run_idle, &parsed) !=
                VORN_OK ||
            parsed.data_length > config->output_size)
            return;
        connection->last_receive_ms = now;
        memcpy(adapter->output_data, parsed.data, parsed.data_length);
        if (config->on_output != NULL)
            config->on_output(VORN_ASSEMBLY_OUTPUT, adapter->output_data, parsed.data_length, config->user);
        return;
    }
}

static void produce(vorn_adapter *adapter, adapter_connection *connection, uint64_t now)
{
    const uint32_t interval = connection->rpi_us < 1000u ? PRODUCTION_FALLBACK_MS : connection->rpi_us / 1000u;
    if (now - connection->last_send_ms < interval || connection->peer_port == 0)
        return;
    const uint16_t length = adapter_fetch_input(adapter);
    uint8_t payload[VORN_IO_DATAGRAM_MAX];
    size_t payload_length = 0;
    ++connection->to_count;
    vorn_put_u16_le(payload, connection->to_count);
    payload_length = VORN_IO_SEQUENCE_SIZE;
    if (connection->to_run_idle) {
        vorn_put_u32_le(payload + payload_length, VORN_IO_RUN);
        payload_length += VORN_IO_RUN_IDLE_SIZE;
    }
    ++connection->to_sequence;
    connection->last_send_ms = now;
    if (payload_length + length > sizeof payload - VORN_IO_HEADER_SIZE)
        return;
    memcpy(payload + payload_length, adapter->input_data, length);
    payload_length += length;
    uint8_t datagram[VORN_IO_DATAGRAM_MAX];
    size_t datagram_length = 0;
    if (vorn_cpf_build_class1_ot(datagram, sizeof datagram, &datagram_length, connection->to_connection_id,
                                 connection->to_sequence, payload, payload_length) != VORN_OK)
        return;
    const vorn_sockaddr peer = {connection->peer_address, connection->peer_port};
    vorn_platform_get()->socket_sendto(adapter->implicit_udp_socket, datagram, datagram_length, peer, NULL);
}

void adapter_poll_connections(vorn_adapter *adapter)
{
    const vorn_platform *host = vorn_platform_get();
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i) {
        adapter_connection *connection = &adapter->connections[i];
        if (!connection->in_use)
            continue;
        consume_one(adapter, host->monotonic_ms());
        if (!connection->in_use)
            continue;
        const uint64_t now = host->monotonic_ms();
        if (now > connection->last_receive_ms && now - connection->last_receive_ms > connection->timeout_ms) {
            /* The scanner stopped sending: free the entry so a new Forward_Open can take it. */
            memset(connection, 0, sizeof *connection);
            ++adapter->counters[CM_CONNECTION_TIMEOUTS];
            raise_event(adapter, VORN_IO_CONNECTION_TIMEOUT);
            continue;
        }
        produce(adapter, connection, now);
    }
}
