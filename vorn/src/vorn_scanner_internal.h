/* Scanner object layout and the helpers its source files share. */
#ifndef VORN_SCANNER_INTERNAL_H
#define VORN_SCANNER_INTERNAL_H

#include <stdbool.h>

#include "vorn/cpf.h"
#include "vorn/scanner.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCANNER_OT_PAYLOAD_MAX 512u
#define SCANNER_REQUEST_MAX 600u      /* largest CIP request of an explicit call */
#define SCANNER_RR_CIP_MAX 606u       /* largest CIP request wrapped in one SendRRData */
#define SCANNER_RR_MESSAGE_MAX 2048u  /* largest SendRRData message, both ways */
#define SCANNER_WAIT_SLICE_MS 5u
#define SCANNER_IMPLICIT_TIMEOUT_MS 5000u
#define SCANNER_FORWARD_OPEN_REPLY_MAX 512u
#define SCANNER_CONNECTION_ID_BASE 0x087E0000u
#define SCANNER_ORIGINATOR_SERIAL 0x12345678u
#define TAG_PATH_MAX 256u

typedef struct scanner_session {
    uint8_t in_use;
    vorn_ipv4 address;
    vorn_socket socket;
    uint32_t session_handle;
    uint64_t last_used_ms;
} scanner_session;

typedef struct scanner_implicit {
    uint8_t in_use;
    vorn_implicit_params params;
    vorn_socket tcp_socket;
    vorn_socket udp_socket;
    uint32_t session_handle;
    uint32_t ot_connection_id;
    uint32_t to_connection_id;
    uint16_t connection_serial;
    uint32_t originator_serial;
    uint32_t ot_sequence;
    uint16_t ot_count;
    uint64_t last_send_ms;
    uint64_t last_receive_ms;
    uint8_t ot_payload[SCANNER_OT_PAYLOAD_MAX];
    uint16_t ot_payload_length;
    uint8_t ot_datagram[VORN_IO_DATAGRAM_MAX];
    uint16_t ot_datagram_length;
} scanner_implicit;

struct vorn_scanner {
    vorn_mutex mutex;
    vorn_pump_fn pump;
    void *pump_user;
    scanner_session pool[VORN_SCANNER_MAX_SESSIONS];
    scanner_implicit implicit[VORN_SCANNER_MAX_IMPLICIT];
    uint32_t connection_id_base;
    uint16_t connection_id_counter;
    uint32_t request_counter;
};

/* Opens a TCP socket to the target's encapsulation port and registers a session on it. */
vorn_status scanner_open_session(vorn_scanner *scanner, vorn_ipv4 target, uint32_t timeout_ms, vorn_socket *socket,
                                 uint32_t *session_handle);
/* One SendRRData exchange on the session for the target; the reply is the whole encapsulation message. */
vorn_status scanner_exchange(vorn_scanner *scanner, vorn_ipv4 target, const uint8_t *cip, size_t cip_length,
                             uint8_t *reply, size_t capacity, size_t *reply_length, uint32_t timeout_ms);
/* One SendRRData exchange on a given socket and session. */
vorn_status scanner_send_rr(vorn_scanner *scanner, vorn_socket socket, uint32_t session, const uint8_t *cip,
                            size_t cip_length, uint8_t *reply, size_t capacity, size_t *reply_length,
                            uint32_t timeout_ms);
/* The CIP reply inside a SendRRData reply when it holds at least min_length bytes and a success general status. */
vorn_status scanner_success_reply(const uint8_t *reply, size_t reply_length, size_t min_length, const uint8_t **cip,
                                  size_t *cip_length);
/* Hands out the live session for the address or opens one; -7 when all are live. */
vorn_status scanner_pool_get(vorn_scanner *scanner, vorn_ipv4 target, uint32_t timeout_ms, scanner_session **out);

/* Advances the request counter (0 is skipped) and returns it as the next sender context. */
uint32_t scanner_next_context(vorn_scanner *scanner);

/* Symbolic path of a tag name: members split at ".", element indexes in "[n]" groups. */
bool vorn_tag_path_encode(const char *name, uint8_t *path, size_t *length);

void scanner_log(int level, const char *text);

#ifdef __cplusplus
}
#endif

#endif
