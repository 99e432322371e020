/* Encapsulation header and the encapsulation commands the stack uses. */
#ifndef VORN_ENCAP_H
#define VORN_ENCAP_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/buf.h"
#include "vorn/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_ENCAP_TCP_PORT 44818u /* encapsulation sessions, ListIdentity and ListServices over UDP */
#define VORN_IO_UDP_PORT 2222u     /* class-1 I/O datagrams */

#define VORN_ENCAP_HEADER_SIZE 24u
#define VORN_ENCAP_CONTEXT_OFFSET 12u
#define VORN_ENCAP_CONTEXT_SIZE 8u

#define VORN_ENCAP_LIST_SERVICES 0x0004u
#define VORN_ENCAP_LIST_IDENTITY 0x0063u
#define VORN_ENCAP_REGISTER_SESSION 0x0065u
#define VORN_ENCAP_UNREGISTER_SESSION 0x0066u
#define VORN_ENCAP_SEND_RR_DATA 0x006Fu

#define VORN_ENCAP_STATUS_UNSUPPORTED_COMMAND 0x0001u /* "invalid or unsupported command" */

#define VORN_ENCAP_REGISTER_SESSION_SIZE 28u /* header, protocol version 1, options 0 */
#define VORN_ENCAP_RR_PREFIX_SIZE 6u         /* interface handle u32 and timeout u16 before the CPF */
#define VORN_ENCAP_RR_TIMEOUT 4u

typedef struct vorn_encap_header {
    uint16_t command;
    uint16_t length; /* bytes after the header */
    uint32_t session;
    uint32_t status;
    uint8_t context[VORN_ENCAP_CONTEXT_SIZE];
    uint32_t options;
} vorn_encap_header;

/* 24 bytes: the command, length, session and status given, a zero sender context and zero options. */
vorn_status vorn_encap_write_header(vorn_buf *buf, uint16_t command, uint16_t length, uint32_t session, uint32_t status);
/* Fills the header fields in order; -5 when fewer than 24 bytes remain (fields read so far stay filled). */
vorn_status vorn_encap_parse_header(vorn_reader *reader, vorn_encap_header *header);

vorn_status vorn_encap_build_register_session(uint8_t *buffer, size_t capacity, size_t *length);
vorn_status vorn_encap_build_unregister_session(uint8_t *buffer, size_t capacity, size_t *length, uint32_t session);
vorn_status vorn_encap_build_list_identity(uint8_t *buffer, size_t capacity, size_t *length);
vorn_status vorn_encap_build_send_rr_data(uint8_t *buffer, size_t capacity, size_t *length, uint32_t session,
                                          const uint8_t *cpf, size_t cpf_length);

#ifdef __cplusplus
}
#endif

#endif
