/* Adapter object layout and the helpers its source files share. */
#ifndef VORN_ADAPTER_INTERNAL_H
#define VORN_ADAPTER_INTERNAL_H

#include <stdbool.h>

#include "vorn/adapter.h"
#include "vorn/buf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ADAPTER_PRODUCT_NAME_MAX 32u
#define ADAPTER_DOMAIN_NAME_MAX 48u
#define ADAPTER_HOST_NAME_MAX 64u
#define ADAPTER_EXPLICIT_DATAGRAM_MAX 512u
#define ADAPTER_RR_REPLY_MAX 2048u

/* Connection Manager counters, in attribute order. */
enum {
    CM_OPEN_REQUESTS,
    CM_OPEN_FORMAT_REJECTS,
    CM_OPEN_RESOURCE_REJECTS,
    CM_OPEN_OTHER_REJECTS,
    CM_CLOSE_REQUESTS,
    CM_CLOSE_FORMAT_REQUESTS,
    CM_CLOSE_OTHER_REQUESTS,
    CM_CONNECTION_TIMEOUTS,
    CM_COUNTER_COUNT
};

typedef struct adapter_session {
    uint8_t in_use;
    vorn_socket socket;
    uint32_t session_handle;
    vorn_ipv4 peer_address;
    uint64_t accepted_ms;      /* when the TCP connection was accepted */
    uint64_t last_request_ms;  /* when its last whole message arrived */
    uint8_t rx_buffer[VORN_ADAPTER_SESSION_BUFFER];
    size_t rx_count;
} adapter_session;

typedef struct adapter_connection {
    uint8_t in_use;
    uint32_t ot_connection_id;
    uint32_t to_connection_id;
    uint16_t connection_serial;  /* with the vendor and originator serial, names the connection */
    uint16_t originator_vendor;  /* in a Forward_Close */
    uint32_t originator_serial;
    uint32_t rpi_us;
    uint32_t timeout_ms;         /* consumption watchdog */
    uint16_t ot_size;
    uint16_t to_size;
    uint16_t consumed_instance;
    uint16_t produced_instance;
    uint16_t config_instance;
    uint64_t last_send_ms;
    uint64_t last_receive_ms;
    uint32_t to_sequence;
    uint16_t to_count;
    uint8_t ot_run_idle;
    uint8_t to_run_idle;
    vorn_ipv4 peer_address;      /* the originator: O->T data from any other address are dropped */
    uint16_t peer_port;          /* where T->O data go: 2222 until an O->T datagram names another */
    uint8_t session_index;       /* the session that opened it; its end frees the connection */
} adapter_connection;

struct vorn_adapter {
    vorn_adapter_config config; /* defaults applied; text pointers refer to the copies below */
    char product_name[ADAPTER_PRODUCT_NAME_MAX + 1];
    char domain_name[ADAPTER_DOMAIN_NAME_MAX + 1];
    char host_name[ADAPTER_HOST_NAME_MAX + 1];
    vorn_socket listen_socket;
    vorn_socket explicit_udp_socket;
    vorn_socket implicit_udp_socket;
    adapter_session sessions[VORN_ADAPTER_MAX_SESSIONS];
    adapter_connection connections[VORN_ADAPTER_MAX_CONNECTIONS];
    uint8_t input_data[VORN_ADAPTER_ASSEMBLY_MAX];
    uint8_t output_data[VORN_ADAPTER_ASSEMBLY_MAX];
    uint8_t config_data[VORN_ADAPTER_ASSEMBLY_MAX];
    uint32_t last_session_handle;
    uint32_t last_connection_id;  /* the last O->T connection ID the adapter chose */
    vorn_ipv4 bound_address;
    uint16_t counters[CM_COUNTER_COUNT];
};

/* Serves one CIP request from a SendRRData; every request gets a reply. */
void adapter_serve_cip(vorn_adapter *adapter, const adapter_session *session, const uint8_t *request,
                       size_t request_length, vorn_buf *reply);

/* Attribute data of one Get_Attribute_Single (false: not served), and Get_Attributes_All records. */
bool adapter_get_attribute(vorn_adapter *adapter, uint8_t class_id, uint16_t instance, uint8_t attribute,
                           vorn_buf *out);
bool adapter_get_attributes_all(vorn_adapter *adapter, uint8_t class_id, uint16_t instance, vorn_buf *out);

/* Forward_Open and Forward_Close, replies included. */
void adapter_forward_open(vorn_adapter *adapter, const adapter_session *session, const uint8_t *request,
                          size_t request_length, vorn_buf *reply);
void adapter_forward_close(vorn_adapter *adapter, const uint8_t *request, size_t request_length, vorn_buf *reply);

/* Hands the datagrams waiting on a UDP socket to the handler until the socket is empty, at most
 * VORN_ADAPTER_DATAGRAMS_PER_POLL of them: a flood neither stalls the poll nor, read one a poll,
 * keeps real traffic waiting behind it. Datagrams are cut to the capacity (at most 512 bytes). */
typedef void (*adapter_datagram_fn)(vorn_adapter *adapter, const uint8_t *datagram, size_t length,
                                    vorn_sockaddr source);
void adapter_read_datagrams(vorn_adapter *adapter, vorn_socket socket, size_t capacity, adapter_datagram_fn handle);

/* Hands an I/O datagram to the open connection it names; one no connection accepts is dropped. */
void adapter_consume_datagram(vorn_adapter *adapter, const uint8_t *datagram, size_t length, vorn_sockaddr source);
/* One pass over the I/O connections: the consumption watchdog and production. */
void adapter_poll_connections(vorn_adapter *adapter);
/* Frees the I/O connections the session opened, announcing each as closed. */
void adapter_close_session_connections(vorn_adapter *adapter, const adapter_session *session);
/* True when the session opened an I/O connection that is still in use. */
bool adapter_session_holds_connection(const vorn_adapter *adapter, const adapter_session *session);

/* Fills the input assembly through on_input and returns the length to send or read. */
uint16_t adapter_fetch_input(vorn_adapter *adapter);

/* The ListIdentity and ListServices replies with the request's sender context. */
bool adapter_build_list_identity(const vorn_adapter *adapter, const uint8_t *context, vorn_buf *out);
bool adapter_build_list_services(const uint8_t *context, vorn_buf *out);

/* Short error reply: service | 0x80, 0, general status, 0. */
void adapter_short_reply(vorn_buf *reply, uint8_t service, uint8_t general_status);

#ifdef __cplusplus
}
#endif

#endif
