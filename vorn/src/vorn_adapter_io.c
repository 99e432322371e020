/* Class-1 connections of the adapter: Forward_Open, Forward_Close, consumption, production and
 * the consumption watchdog. */
#include <string.h>

#include "vorn/cip.h"
#include "vorn/cpf.h"
#include "vorn/encap.h"
#include "vorn_adapter_internal.h"

#define WATCHDOG_FLOOR_MS 100u           /* keeps a brief scheduling stall from dropping fast connections */
#define CONNECTION_PATH_MAX_VALUES 3u
#define KEY_SEGMENT_SIZE 10u             /* 0x34, format, vendor, device type, product code, revisions */
#define KEY_COMPATIBILITY_BIT 0x80u      /* in the major revision byte: a compatible device may accept */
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
    FO_TO_RPI = 34,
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

/* What a Forward_Open's connection path names. */
typedef struct connection_path {
    const uint8_t *key; /* the 8 key bytes after 0x34 0x04, or null without a key */
    uint16_t config_point;
} connection_path;

/* Points in either order scanners use: output 150, input 100 and then the configuration instance
 * (0 or 151), or the configuration instance first, as standard scanners send it after the
 * electronic key. */
static bool points_name_the_assemblies(const uint16_t *values, size_t count, uint16_t *config_point)
{
    size_t first_point = 0;
    *config_point = 0;
    if (count == 3 && values[0] != VORN_ASSEMBLY_OUTPUT) {
        *config_point = values[0];
        first_point = 1;
    } else if (count == 3) {
        *config_point = values[2];
    } else if (count != 2) {
        return false;
    }
    return values[first_point] == VORN_ASSEMBLY_OUTPUT && values[first_point + 1] == VORN_ASSEMBLY_INPUT &&
           (*config_point == 0 || *config_point == VORN_ASSEMBLY_CONFIG);
}

/* An optional electronic key first, then class 4 and two or three points; false when malformed. */
static bool parse_connection_path(const uint8_t *request, size_t length, connection_path *path)
{
    const size_t words = request[FO_PATH_SIZE];
    if (words == 0 || FO_PATH + 2 * words > length)
        return false;
    const uint8_t *segment = request + FO_PATH;
    const uint8_t *end = segment + 2 * words;
    path->key = NULL;
    if (segment[0] == VORN_CIP_SEGMENT_ELECTRONIC_KEY) {
        if ((size_t)(end - segment) < KEY_SEGMENT_SIZE || segment[1] != VORN_CIP_KEY_FORMAT)
            return false;
        path->key = segment + 2;
        segment += KEY_SEGMENT_SIZE;
    }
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
    return class_id == VORN_CIP_CLASS_ASSEMBLY && points_name_the_assemblies(values, count, &path->config_point);
}

/* Checks an electronic key against the identity: zero fields match anything; with the
 * compatibility bit the key's minor revision may be lower than ours. 0 when it matches, else the
 * extended status of the mismatch. */
static uint16_t key_mismatch(const vorn_adapter_config *identity, const uint8_t *key)
{
    const uint16_t vendor = vorn_get_u16_le(key);
    const uint16_t device_type = vorn_get_u16_le(key + 2);
    const uint16_t product_code = vorn_get_u16_le(key + 4);
    const bool compatible = (key[6] & KEY_COMPATIBILITY_BIT) != 0;
    const uint8_t major = (uint8_t)(key[6] & ~KEY_COMPATIBILITY_BIT);
    const uint8_t minor = key[7];
    if ((vendor != 0 && vendor != identity->vendor_id) ||
        (product_code != 0 && product_code != identity->product_code))
        return VORN_CIP_EXT_KEY_VENDOR_OR_PRODUCT;
    if (device_type != 0 && device_type != identity->device_type)
        return VORN_CIP_EXT_KEY_DEVICE_TYPE;
    if (major != 0 && major != identity->major_revision)
        return VORN_CIP_EXT_KEY_REVISION;
    if (minor != 0 && (compatible ? minor > identity->minor_revision : minor != identity->minor_revision))
        return VORN_CIP_EXT_KEY_REVISION;
    return 0;
}

static bool rpi_accepted(uint32_t rpi_us)
{
    return rpi_us >= VORN_ADAPTER_RPI_MIN_US && rpi_us <= VORN_ADAPTER_RPI_MAX_US;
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

static void reply_open_success(vorn_buf *reply, const uint8_t *request, const adapter_connection *connection)
{
    adapter_short_reply(reply, VORN_CIP_FORWARD_OPEN, VORN_CIP_STATUS_SUCCESS);
    vorn_buf_write_u32_le(reply, connection->ot_connection_id);
    /* T->O ID, serial, vendor and originator serial, copied from the request. */
    vorn_buf_write_bytes(reply, request + FO_TO_CONNECTION_ID, FO_TIMEOUT_MULTIPLIER - FO_TO_CONNECTION_ID);
    vorn_buf_write_u32_le(reply, connection->rpi_us); /* O->T API */
    vorn_buf_write_u32_le(reply, connection->rpi_us); /* T->O API */
    vorn_buf_write_u8(reply, 0);                      /* application reply size */
    vorn_buf_write_u8(reply, 0);
}

/* RPI x 4 x 2^multiplier, at least the floor and at most the cap, so no request holds an entry
 * for longer than the cap once its originator has gone quiet. */
static uint32_t watchdog_timeout_ms(uint32_t rpi_us, uint8_t multiplier)
{
    const uint64_t scaled = ((uint64_t)rpi_us * (4u << (multiplier > 7 ? 7 : multiplier))) / 1000u;
    if (scaled < WATCHDOG_FLOOR_MS)
        return WATCHDOG_FLOOR_MS;
    return scaled > VORN_ADAPTER_WATCHDOG_MAX_MS ? VORN_ADAPTER_WATCHDOG_MAX_MS : (uint32_t)scaled;
}

static bool connection_id_in_use(const vorn_adapter *adapter, uint32_t id)
{
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i)
        if (adapter->connections[i].in_use && adapter->connections[i].ot_connection_id == id)
            return true;
    return false;
}

/* The O->T ID of a point-to-point connection is the consumer's to choose: an originator that
 * leaves it 0 gets a fresh one, unique among the open connections; a non-zero one is kept. */
static uint32_t choose_ot_connection_id(vorn_adapter *adapter, uint32_t requested)
{
    if (requested != 0)
        return requested;
    do {
        ++adapter->last_connection_id;
    } while (adapter->last_connection_id == 0 || connection_id_in_use(adapter, adapter->last_connection_id));
    return adapter->last_connection_id;
}

static void refuse_open(vorn_adapter *adapter, vorn_buf *reply, int counter, uint16_t extended_status)
{
    ++adapter->counters[counter];
    connection_failure(reply, VORN_CIP_FORWARD_OPEN, extended_status);
}

void adapter_forward_open(vorn_adapter *adapter, const adapter_session *session, const uint8_t *request,
                          size_t request_length, vorn_buf *reply)
{
    const vorn_adapter_config *config = &adapter->config;
    ++adapter->counters[CM_OPEN_REQUESTS];
    if (request_length < VORN_CIP_FORWARD_OPEN_SIZE) {
        refuse_open(adapter, reply, CM_OPEN_FORMAT_REJECTS, VORN_CIP_EXT_REQUEST_TOO_SHORT);
        return;
    }
    adapter_connection *connection = free_connection(adapter);
    if (connection == NULL) {
        refuse_open(adapter, reply, CM_OPEN_RESOURCE_REJECTS, VORN_CIP_EXT_NO_CONNECTION_SLOT);
        return;
    }
    connection_path path;
    if (!parse_connection_path(request, request_length, &path)) {
        refuse_open(adapter, reply, CM_OPEN_FORMAT_REJECTS, VORN_CIP_EXT_BAD_CONNECTION_PATH);
        return;
    }
    const uint16_t key_status = path.key != NULL ? key_mismatch(config, path.key) : 0;
    if (key_status != 0) {
        refuse_open(adapter, reply, CM_OPEN_OTHER_REJECTS, key_status);
        return;
    }
    uint16_t ot_size = 0, to_size = 0;
    uint8_t ot_run_idle = 0, to_run_idle = 0;
    if (!negotiate_size(vorn_get_u16_le(request + FO_OT_PARAMETERS), config->output_size, config->output_run_idle,
                        &ot_size, &ot_run_idle)) {
        refuse_open(adapter, reply, CM_OPEN_FORMAT_REJECTS, VORN_CIP_EXT_OT_SIZE_MISMATCH);
        return;
    }
    if (!negotiate_size(vorn_get_u16_le(request + FO_TO_PARAMETERS), config->input_size, config->input_run_idle,
                        &to_size, &to_run_idle)) {
        refuse_open(adapter, reply, CM_OPEN_FORMAT_REJECTS, VORN_CIP_EXT_TO_SIZE_MISMATCH);
        return;
    }
    /* Assemblies too large for one I/O datagram would be accepted and then never carried. */
    if (!fits_datagram(ot_size) || !fits_datagram(to_size)) {
        refuse_open(adapter, reply, CM_OPEN_OTHER_REJECTS, VORN_CIP_EXT_INVALID_CONNECTION_SIZE);
        return;
    }
    if (!rpi_accepted(vorn_get_u32_le(request + FO_OT_RPI)) || !rpi_accepted(vorn_get_u32_le(request + FO_TO_RPI))) {
        refuse_open(adapter, reply, CM_OPEN_OTHER_REJECTS, VORN_CIP_EXT_INVALID_RPI);
        return;
    }
    const uint32_t ot_connection_id = choose_ot_connection_id(adapter, vorn_get_u32_le(request + FO_OT_CONNECTION_ID));
    const uint64_t now = vorn_platform_get()->monotonic_ms();
    memset(connection, 0, sizeof *connection);
    connection->in_use = 1;
    connection->ot_connection_id = ot_connection_id;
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
    connection->config_instance = path.config_point;
    connection->ot_run_idle = ot_run_idle;
    connection->to_run_idle = to_run_idle;
    connection->peer_address = session->peer_address;
    connection->peer_port = VORN_IO_UDP_PORT;
    connection->session_index = (uint8_t)(session - adapter->sessions);
    connection->last_send_ms = now;
    connection->last_receive_ms = now;
    reply_open_success(reply, request, connection);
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

/* The open connection a datagram belongs to: its O->T ID, sent from its originator's address. */
static adapter_connection *connection_for_datagram(vorn_adapter *adapter, uint32_t connection_id, vorn_ipv4 source)
{
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i) {
        adapter_connection *connection = &adapter->connections[i];
        if (connection->in_use && connection->ot_connection_id == connection_id &&
            connection->peer_address == source)
            return connection;
    }
    return NULL;
}

void adapter_consume_datagram(vorn_adapter *adapter, const uint8_t *datagram, size_t length, vorn_sockaddr source)
{
    const vorn_adapter_config *config = &adapter->config;
    uint32_t connection_id = 0;
    if (vorn_io_datagram_connection_id(datagram, length, &connection_id) != VORN_OK)
        return;
    adapter_connection *connection = connection_for_datagram(adapter, connection_id, source.address);
    if (connection == NULL)
        return;
    connection->peer_port = source.port;
    vorn_io_datagram parsed;
    if (vorn_io_datagram_parse(datagram, length, config->output_size, connection->ot_run_idle, &parsed) != VORN_OK ||
        parsed.data_length > config->output_size)
        return;
    connection->last_receive_ms = vorn_platform_get()->monotonic_ms();
    memcpy(adapter->output_data, parsed.data, parsed.data_length);
    if (config->on_output != NULL)
        config->on_output(VORN_ASSEMBLY_OUTPUT, adapter->output_data, parsed.data_length, config->user);
}

/* Sends the input assembly when the interval has passed, and at once after the Forward_Open:
 * standard originators send O->T data only once T->O data arrive. */
static void produce_input(vorn_adapter *adapter, adapter_connection *connection, uint64_t now)
{
    const uint32_t interval = connection->rpi_us / 1000u; /* at least 1 ms: smaller RPIs are refused */
    if (connection->to_sequence != 0 && now - connection->last_send_ms < interval)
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
    /* Sends keep to the schedule the first one set, so a poll that comes late does not stretch
     * every later interval; a pass more than an interval behind starts the schedule over. */
    const bool on_schedule = connection->to_sequence != 0 && now - connection->last_send_ms < 2u * interval;
    ++connection->to_sequence;
    connection->last_send_ms = on_schedule ? connection->last_send_ms + interval : now;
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
    const uint64_t now = vorn_platform_get()->monotonic_ms();
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i) {
        adapter_connection *connection = &adapter->connections[i];
        if (!connection->in_use)
            continue;
        if (now > connection->last_receive_ms && now - connection->last_receive_ms > connection->timeout_ms) {
            /* The scanner stopped sending: free the entry so a new Forward_Open can take it. */
            memset(connection, 0, sizeof *connection);
            ++adapter->counters[CM_CONNECTION_TIMEOUTS];
            raise_event(adapter, VORN_IO_CONNECTION_TIMEOUT);
            continue;
        }
        produce_input(adapter, connection, now);
    }
}

static bool opened_by(const vorn_adapter *adapter, const adapter_connection *connection,
                      const adapter_session *session)
{
    return connection->in_use && &adapter->sessions[connection->session_index] == session;
}

void adapter_close_session_connections(vorn_adapter *adapter, const adapter_session *session)
{
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i) {
        adapter_connection *connection = &adapter->connections[i];
        if (!opened_by(adapter, connection, session))
            continue;
        memset(connection, 0, sizeof *connection);
        raise_event(adapter, VORN_IO_CONNECTION_CLOSED);
    }
}

bool adapter_session_holds_connection(const vorn_adapter *adapter, const adapter_session *session)
{
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i)
        if (opened_by(adapter, &adapter->connections[i], session))
            return true;
    return false;
}
