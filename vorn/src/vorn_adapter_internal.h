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
    vorn_ipv4 peer_address;
    uint16_t peer_port;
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
    vorn_ipv4 bound_address;
    uint16_t counters[CM_COUNTER_COUNT];
};

/* Serves one CIP request from a SendRRData; false when the request gets no reply. */
bool adapter_serve_cip(vorn_adapter *adapter, const adapter_session *session, const uint8_t *request,
                       size_t request_length, vorn_buf *reply);

/* Attribute data of one Get_Attribute_Single (false: not served), and Get_Attributes_All records. */
bool adapter_get_attribute(vorn_adapter *adapter, uint8_t class_id, uint16_t instance, uint8_t attribute,
                           vorn_buf *out);
bool adapter_get_attributes_all(vorn_adapter *adapter, uint8_t class_id, uint16_t instance, vorn_buf *out);

/* Forward_Open and Forward_Close, replies included. */
void adapter_forward_open(vorn_adapter *adapter, const adapter_session *session, const uint8_t *request,
                          size_t request_length, vorn_buf *reply);
void adapter_forward_close(vorn_adapter *adapter, const uint8_t *request, size_t request_length, vorn_buf *reply);

/* One pass over the I/O connections: consumption, production and the consumption watchdog. */
void adapter_poll_connections(vorn_adapter *adapter);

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
