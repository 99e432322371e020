/* Adapter lifecycle, encapsulation sessions and the UDP ListIdentity/ListServices service. */
#include <stdlib.h>
#include <string.h>

#include "vorn/cpf.h"
#include "vorn/encap.h"
#include "vorn/socket_io.h"
#include "vorn_adapter_internal.h"

#define DEFAULT_VENDOR_ID 0xFADAu
#define DEFAULT_DEVICE_TYPE 12u
#define DEFAULT_SERIAL_NUMBER 0x564F524Eu
#define DEFAULT_INPUT_SIZE 72u
#define DEFAULT_OUTPUT_SIZE 40u
#define DEFAULT_PRODUCT_NAME "VORN Adapter"
#define LIST_SERVICES_NAME "Communications"
#define LIST_SERVICES_NAME_SIZE 16u
#define LIST_SERVICES_CAPABILITIES 0x0020u
#define IDENTITY_STATE_OPERATIONAL 3u
#define IDENTITY_ITEM_FIXED_SIZE 34u  /* identity item bytes besides the product name */
#define LIST_ITEM_HEADER_SIZE 6u  /* item count, item type, item length */
#define LIST_SERVICES_ITEM_SIZE 20u   /* version, capability flags, 16-byte name */

static const uint8_t k_default_mac[6] = {0x02, 0x56, 0x4F, 0x52, 0x4E, 0x01};

static void copy_text(char *to, size_t capacity, const char *from)
{
    size_t length = 0;
    while (from != NULL && length < capacity - 1 && from[length] != '\0')
        ++length;
    if (length > 0)
        memcpy(to, from, length);
    to[length] = '\0';
}

static const uint8_t *cfg_mac_address(const uint8_t mac[6])
{
    static const uint8_t zero[6] = {0};
    return memcmp(mac, zero, 6) == 0 ? k_default_mac : mac;
}

vorn_status vorn_adapter_create(const vorn_adapter_config *config, vorn_adapter **out)
{
    if (config == NULL || out == NULL || config->input_size > VORN_ADAPTER_ASSEMBLY_MAX ||
        config->output_size > VORN_ADAPTER_ASSEMBLY_MAX || config->config_size > VORN_ADAPTER_ASSEMBLY_MAX)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_adapter *adapter = calloc(1, sizeof *adapter);
    if (adapter == NULL)
        return VORN_ERR_NO_MEMORY;
    vorn_adapter_config *own = &adapter->config;
    *own = *config;
    own->vendor_id = config->vendor_id != 0 ? config->vendor_id : DEFAULT_VENDOR_ID;
    own->device_type = config->device_type != 0 ? config->device_type : DEFAULT_DEVICE_TYPE;
    own->product_code = config->product_code >= 2 ? config->product_code : 1;
    own->major_revision = config->major_revision >= 2 ? config->major_revision : 1;
    own->serial_number = config->serial_number != 0 ? config->serial_number : DEFAULT_SERIAL_NUMBER;
    copy_text(adapter->product_name, sizeof adapter->product_name,
              config->product_name != NULL ? config->product_name : DEFAULT_PRODUCT_NAME);
    copy_text(adapter->domain_name, sizeof adapter->domain_name, config->domain_name);
    copy_text(adapter->host_name, sizeof adapter->host_name, config->host_name);
    own->product_name = adapter->product_name;
    own->domain_name = adapter->domain_name;
    own->host_name = adapter->host_name;
    memcpy(own->mac_address, cfg_mac_address(config->mac_address), 6);
    own->input_size = config->input_size != 0 ? config->input_size : DEFAULT_INPUT_SIZE;
    own->output_size = config->output_size != 0 ? config->output_size : DEFAULT_OUTPUT_SIZE;
    *out = adapter;
    return VORN_OK;
}

static vorn_status open_socket(int kind, vorn_ipv4 address, uint16_t port, vorn_socket *out)
{
    const vorn_platform *host = vorn_platform_get();
    vorn_status status = host->socket_create(kind, out);
    if (status != VORN_OK)
        return status;
    const vorn_sockaddr local = {address, port};
    status = host->socket_bind(*out, local);
    if (status == VORN_OK && kind == VORN_SOCKET_TCP)
        status = host->socket_listen(*out, VORN_ADAPTER_LISTEN_BACKLOG);
    if (status == VORN_OK)
        status = host->socket_set_nonblocking(*out, 1);
    return status;
}

vorn_status vorn_adapter_start(vorn_adapter *adapter, vorn_ipv4 address)
{
    if (adapter == NULL || vorn_platform_get() == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    adapter->bound_address = address;
    vorn_status status = open_socket(VORN_SOCKET_TCP, address, VORN_ENCAP_TCP_PORT, &adapter->listen_socket);
    if (status == VORN_OK)
        status = open_socket(VORN_SOCKET_UDP, address, VORN_ENCAP_TCP_PORT, &adapter->explicit_udp_socket);
    if (status == VORN_OK)
        status = open_socket(VORN_SOCKET_UDP, address, VORN_IO_UDP_PORT, &adapter->implicit_udp_socket);
    return status;
}


void vorn_adapter_destroy(vorn_adapter *adapter)
{
    if (adapter == NULL)
        return;
    if (vorn_platform_get() != NULL) {
        vorn_socket_close_and_clear(&adapter->listen_socket);
        vorn_socket_close_and_clear(&adapter->explicit_udp_socket);
        vorn_socket_close_and_clear(&adapter->implicit_udp_socket);
        for (size_t i = 0; i < VORN_ADAPTER_MAX_SESSIONS; ++i)
            vorn_socket_close_and_clear(&adapter->sessions[i].socket);
    }
    free(adapter);
}

size_t vorn_adapter_get_input_assembly(const vorn_adapter *adapter, uint8_t *buffer, size_t capacity)
{
    if (adapter == NULL || buffer == NULL)
        return 0;
    const size_t count = adapter->config.input_size < capacity ? adapter->config.input_size : capacity;
    memcpy(buffer, adapter->input_data, count);
    return count;
}

vorn_status vorn_adapter_set_output_assembly(vorn_adapter *adapter, const uint8_t *data, size_t length)
{
    if (adapter == NULL || data == NULL || length > adapter->config.output_size)
        return VORN_ERR_INVALID_ARGUMENT;
    memcpy(adapter->output_data, data, length);
    return VORN_OK;
}

static void copy_context(uint8_t *message, const uint8_t *context)
{
    memcpy(message + VORN_ENCAP_CONTEXT_OFFSET, context, VORN_ENCAP_CONTEXT_SIZE);
}

bool adapter_build_list_identity(const vorn_adapter *adapter, const uint8_t *context, vorn_buf *out)
{
    const vorn_adapter_config *config = &adapter->config;
    const size_t name_length = strlen(adapter->product_name);
    const uint8_t socket_family_and_port[4] = {0x00, 0x02, (uint8_t)(VORN_ENCAP_TCP_PORT >> 8),
                                               (uint8_t)(VORN_ENCAP_TCP_PORT & 0xFF)};
    const uint16_t item_length = (uint16_t)(IDENTITY_ITEM_FIXED_SIZE + name_length);
    vorn_status status = vorn_encap_write_header(out, VORN_ENCAP_LIST_IDENTITY,
                                                 (uint16_t)(LIST_ITEM_HEADER_SIZE + item_length), 0, 0);
    if (status != VORN_OK)
        return false;
    copy_context(out->data, context);
    vorn_buf_write_u16_le(out, 1); /* item count */
    vorn_buf_write_u16_le(out, VORN_CPF_ITEM_IDENTITY);
    vorn_buf_write_u16_le(out, item_length);
    vorn_buf_write_u16_le(out, 1); /* encapsulation protocol version */
    vorn_buf_write_bytes(out, socket_family_and_port, sizeof socket_family_and_port);
    vorn_buf_write_bytes(out, (const uint8_t *)&adapter->bound_address, 4);
    vorn_buf_write_zeros(out, 8);
    vorn_buf_write_u16_le(out, config->vendor_id);
    vorn_buf_write_u16_le(out, config->device_type);
    vorn_buf_write_u16_le(out, config->product_code);
    vorn_buf_write_u8(out, config->major_revision);
    vorn_buf_write_u8(out, config->minor_revision);
    vorn_buf_write_u16_le(out, 0); /* status */
    vorn_buf_write_u32_le(out, config->serial_number);
    vorn_buf_write_u8(out, (uint8_t)name_length);
    vorn_buf_write_bytes(out, (const uint8_t *)adapter->product_name, name_length);
    return vorn_buf_write_u8(out, IDENTITY_STATE_OPERATIONAL) == VORN_OK;
}

bool adapter_build_list_services(const uint8_t *context, vorn_buf *out)
{
    uint8_t name[LIST_SERVICES_NAME_SIZE] = {0};
    memcpy(name, LIST_SERVICES_NAME, sizeof LIST_SERVICES_NAME - 1);
    if (vorn_encap_write_header(out, VORN_ENCAP_LIST_SERVICES, LIST_ITEM_HEADER_SIZE + LIST_SERVICES_ITEM_SIZE, 0,
                                0) != VORN_OK)
        return false;
    copy_context(out->data, context);
    vorn_buf_write_u16_le(out, 1); /* item count */
    vorn_buf_write_u16_le(out, VORN_CPF_ITEM_SERVICES);
    vorn_buf_write_u16_le(out, LIST_SERVICES_ITEM_SIZE);
    vorn_buf_write_u16_le(out, 1); /* version */
    vorn_buf_write_u16_le(out, LIST_SERVICES_CAPABILITIES);
    return vorn_buf_write_bytes(out, name, sizeof name) == VORN_OK;
}

/* ListIdentity or ListServices reply for a request, or false for any other command. */
static bool build_list_reply(const vorn_adapter *adapter, const uint8_t *request, vorn_buf *out)
{
    const uint16_t command = vorn_get_u16_le(request);
    const uint8_t *context = request + VORN_ENCAP_CONTEXT_OFFSET;
    if (command == VORN_ENCAP_LIST_IDENTITY)
        return adapter_build_list_identity(adapter, context, out);
    if (command == VORN_ENCAP_LIST_SERVICES)
        return adapter_build_list_services(context, out);
    return false;
}

void adapter_read_datagrams(vorn_adapter *adapter, vorn_socket socket, size_t capacity, adapter_datagram_fn handle)
{
    const vorn_platform *host = vorn_platform_get();
    uint8_t datagram[ADAPTER_EXPLICIT_DATAGRAM_MAX];
    if (capacity > sizeof datagram)
        capacity = sizeof datagram;
    for (size_t count = 0; count < VORN_ADAPTER_DATAGRAMS_PER_POLL; ++count) {
        size_t received = 0;
        vorn_sockaddr source = {0, 0};
        if (host->socket_recvfrom(socket, datagram, capacity, &source, &received) != VORN_OK || received == 0)
            return;
        handle(adapter, datagram, received, source);
    }
}

/* Answers a ListIdentity or ListServices datagram; every other datagram is ignored. */
static void answer_explicit_datagram(vorn_adapter *adapter, const uint8_t *datagram, size_t length,
                                     vorn_sockaddr source)
{
    if (length < VORN_ENCAP_HEADER_SIZE)
        return;
    uint8_t reply[ADAPTER_EXPLICIT_DATAGRAM_MAX];
    vorn_buf out;
    vorn_buf_init(&out, reply, sizeof reply);
    if (build_list_reply(adapter, datagram, &out))
        vorn_platform_get()->socket_sendto(adapter->explicit_udp_socket, reply, out.high_water, source, NULL);
}

/* Closes the session's socket and frees its entry and the I/O connections it opened. */
static void free_session(vorn_adapter *adapter, adapter_session *session)
{
    adapter_close_session_connections(adapter, session);
    vorn_socket_close_and_clear(&session->socket);
    session->in_use = 0;
    session->session_handle = 0;
    session->peer_address = 0;
    session->rx_count = 0;
}

/* The entry a new connection takes when all are in use: the unregistered connection accepted
 * first, else the registered session without an I/O connection whose last request is oldest.
 * Sessions that carry I/O are never evicted. */
static adapter_session *eviction_candidate(vorn_adapter *adapter)
{
    adapter_session *unregistered = NULL;
    adapter_session *idle = NULL;
    for (size_t i = 0; i < VORN_ADAPTER_MAX_SESSIONS; ++i) {
        adapter_session *session = &adapter->sessions[i];
        if (session->session_handle == 0) {
            if (unregistered == NULL || session->accepted_ms < unregistered->accepted_ms)
                unregistered = session;
        } else if (!adapter_session_holds_connection(adapter, session) &&
                   (idle == NULL || session->last_request_ms < idle->last_request_ms)) {
            idle = session;
        }
    }
    return unregistered != NULL ? unregistered : idle;
}

/* More sessions than I/O connections: a full table always holds a session without I/O. */
_Static_assert(VORN_ADAPTER_MAX_SESSIONS > VORN_ADAPTER_MAX_CONNECTIONS, "a full session table must hold one to evict");

static adapter_session *entry_for_new_connection(vorn_adapter *adapter)
{
    for (size_t i = 0; i < VORN_ADAPTER_MAX_SESSIONS; ++i)
        if (!adapter->sessions[i].in_use)
            return &adapter->sessions[i];
    adapter_session *evicted = eviction_candidate(adapter);
    free_session(adapter, evicted);
    return evicted;
}

static void accept_session(vorn_adapter *adapter)
{
    const vorn_platform *host = vorn_platform_get();
    vorn_socket accepted = NULL;
    vorn_sockaddr peer = {0, 0};
    if (host->socket_accept(adapter->listen_socket, &accepted, &peer) != VORN_OK)
        return;
    adapter_session *session = entry_for_new_connection(adapter);
    const uint64_t now = host->monotonic_ms();
    session->in_use = 1;
    session->socket = accepted;
    session->peer_address = peer.address;
    session->session_handle = 0;
    session->rx_count = 0;
    session->accepted_ms = now;
    session->last_request_ms = now;
    host->socket_set_nonblocking(accepted, 1);
}

/* Closes connections that never registered a session in time, and registered sessions that
 * neither carry I/O nor asked anything for a long time: silent peers must not hold the table. */
static void expire_sessions(vorn_adapter *adapter)
{
    const uint64_t now = vorn_platform_get()->monotonic_ms();
    for (size_t i = 0; i < VORN_ADAPTER_MAX_SESSIONS; ++i) {
        adapter_session *session = &adapter->sessions[i];
        if (!session->in_use)
            continue;
        const bool unregistered_too_long =
            session->session_handle == 0 && now - session->accepted_ms >= VORN_ADAPTER_REGISTER_TIMEOUT_MS;
        const bool idle_too_long = session->session_handle != 0 &&
                                   now - session->last_request_ms >= VORN_ADAPTER_SESSION_IDLE_MS &&
                                   !adapter_session_holds_connection(adapter, session);
        if (unregistered_too_long || idle_too_long)
            free_session(adapter, session);
    }
}

static void reply_register_session(vorn_adapter *adapter, adapter_session *session, const uint8_t *request)
{
    uint32_t handle = adapter->last_session_handle + 2;
    if (handle == 0)
        handle = 2;
    adapter->last_session_handle = handle;
    session->session_handle = handle;
    uint8_t reply[VORN_ENCAP_REGISTER_SESSION_SIZE];
    vorn_buf out;
    vorn_buf_init(&out, reply, sizeof reply);
    vorn_encap_write_header(&out, VORN_ENCAP_REGISTER_SESSION, 4, handle, 0);
    copy_context(reply, request + VORN_ENCAP_CONTEXT_OFFSET);
    vorn_buf_write_u16_le(&out, 1); /* protocol version */
    vorn_buf_write_u16_le(&out, 0); /* options */
    vorn_socket_send_all(session->socket, reply, out.high_water, 0);
}

static void reply_send_rr_data(vorn_adapter *adapter, adapter_session *session, const uint8_t *request,
                               size_t length)
{
    const uint16_t data_length = vorn_get_u16_le(request + 2);
    if (data_length < VORN_ENCAP_RR_PREFIX_SIZE)
        return;
    vorn_cpf cpf;
    const size_t cpf_offset = VORN_ENCAP_HEADER_SIZE + VORN_ENCAP_RR_PREFIX_SIZE;
    if (vorn_cpf_parse(request + cpf_offset, length - cpf_offset, &cpf) != VORN_OK || cpf.count < 2 ||
        cpf.items[1].type != VORN_CPF_ITEM_UNCONNECTED_DATA || cpf.items[1].length < 2)
        return;
    uint8_t cip_reply[ADAPTER_RR_REPLY_MAX - VORN_ENCAP_HEADER_SIZE - VORN_ENCAP_RR_PREFIX_SIZE -
                      VORN_CPF_UNCONNECTED_OVERHEAD];
    vorn_buf cip;
    vorn_buf_init(&cip, cip_reply, sizeof cip_reply);
    adapter_serve_cip(adapter, session, cpf.items[1].data, cpf.items[1].length, &cip);
    uint8_t cpf_reply[ADAPTER_RR_REPLY_MAX - VORN_ENCAP_HEADER_SIZE - VORN_ENCAP_RR_PREFIX_SIZE];
    uint8_t reply[ADAPTER_RR_REPLY_MAX];
    size_t cpf_length = 0;
    size_t reply_length = 0;
    if (vorn_cpf_build_unconnected(cpf_reply, sizeof cpf_reply, &cpf_length, cip_reply, cip.high_water) != VORN_OK ||
        vorn_encap_build_send_rr_data(reply, sizeof reply, &reply_length, session->session_handle, cpf_reply,
                                      cpf_length) != VORN_OK)
        return;
    copy_context(reply, request + VORN_ENCAP_CONTEXT_OFFSET);
    vorn_socket_send_all(session->socket, reply, reply_length, 0);
}

/* The reply to a command the adapter does not serve: the header alone, with the status "invalid
 * or unsupported command", so the client learns it at once instead of waiting for a reply. */
static void reply_unsupported_command(const adapter_session *session, const uint8_t *request)
{
    uint8_t reply[VORN_ENCAP_HEADER_SIZE];
    vorn_buf out;
    vorn_buf_init(&out, reply, sizeof reply);
    vorn_encap_write_header(&out, vorn_get_u16_le(request), 0, vorn_get_u32_le(request + 4),
                            VORN_ENCAP_STATUS_UNSUPPORTED_COMMAND);
    copy_context(reply, request + VORN_ENCAP_CONTEXT_OFFSET);
    vorn_socket_send_all(session->socket, reply, out.high_water, 0);
}

/* Handles one whole message; false when the session was closed by it. */
static bool handle_message(vorn_adapter *adapter, adapter_session *session, const uint8_t *message, size_t length)
{
    session->last_request_ms = vorn_platform_get()->monotonic_ms();
    switch (vorn_get_u16_le(message)) {
    case VORN_ENCAP_LIST_SERVICES:
    case VORN_ENCAP_LIST_IDENTITY: {
        uint8_t reply[ADAPTER_EXPLICIT_DATAGRAM_MAX];
        vorn_buf out;
        vorn_buf_init(&out, reply, sizeof reply);
        if (build_list_reply(adapter, message, &out))
            vorn_socket_send_all(session->socket, reply, out.high_water, 0);
        return true;
    }
    case VORN_ENCAP_REGISTER_SESSION:
        reply_register_session(adapter, session, message);
        return true;
    case VORN_ENCAP_UNREGISTER_SESSION:
        free_session(adapter, session);
        return false;
    case VORN_ENCAP_SEND_RR_DATA:
        reply_send_rr_data(adapter, session, message, length);
        return true;
    default:
        reply_unsupported_command(session, message);
        return true;
    }
}

static void serve_session(vorn_adapter *adapter, adapter_session *session)
{
    if (session->rx_count >= VORN_ADAPTER_SESSION_BUFFER) {
        session->rx_count = 0; /* no whole message fits: drop what is buffered */
        return;
    }
    size_t received = 0;
    vorn_status status = vorn_platform_get()->socket_recv(session->socket, session->rx_buffer + session->rx_count,
                                                          VORN_ADAPTER_SESSION_BUFFER - session->rx_count, &received);
    if (status != VORN_OK) {
        /* The peer closed or reset the stream: its entry is free for the next client. */
        free_session(adapter, session);
        return;
    }
    session->rx_count += received;
    size_t consumed = 0;
    while (session->rx_count - consumed >= VORN_ENCAP_HEADER_SIZE) {
        const uint8_t *message = session->rx_buffer + consumed;
        const size_t length = VORN_ENCAP_HEADER_SIZE + (size_t)vorn_get_u16_le(message + 2);
        if (session->rx_count - consumed < length)
            break;
        if (!handle_message(adapter, session, message, length))
            return;
        consumed += length;
    }
    if (consumed > 0) {
        memmove(session->rx_buffer, session->rx_buffer + consumed, session->rx_count - consumed);
        session->rx_count -= consumed;
    }
}

vorn_status vorn_adapter_poll(vorn_adapter *adapter)
{
    if (adapter == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    if (adapter->explicit_udp_socket != NULL)
        adapter_read_datagrams(adapter, adapter->explicit_udp_socket, ADAPTER_EXPLICIT_DATAGRAM_MAX,
                               answer_explicit_datagram);
    /* I/O data are taken before the sessions are served, so datagrams that waited while no
     * connection was open are dropped before a Forward_Open in this pass could accept them. */
    if (adapter->implicit_udp_socket != NULL)
        adapter_read_datagrams(adapter, adapter->implicit_udp_socket, VORN_IO_DATAGRAM_MAX, adapter_consume_datagram);
    expire_sessions(adapter);
    if (adapter->listen_socket != NULL)
        accept_session(adapter);
    for (size_t i = 0; i < VORN_ADAPTER_MAX_SESSIONS; ++i)
        if (adapter->sessions[i].in_use)
            serve_session(adapter, &adapter->sessions[i]);
    if (adapter->implicit_udp_socket != NULL)
        adapter_poll_connections(adapter);
    return VORN_OK;
}
