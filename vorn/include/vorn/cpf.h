/* Common packet format items and the class-1 I/O datagram. */
#ifndef VORN_CPF_H
#define VORN_CPF_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_CPF_MAX_ITEMS 4u
#define VORN_CPF_ITEM_NULL_ADDRESS 0x0000u
#define VORN_CPF_ITEM_IDENTITY 0x000Cu
#define VORN_CPF_ITEM_CONNECTED_DATA 0x00B1u
#define VORN_CPF_ITEM_UNCONNECTED_DATA 0x00B2u
#define VORN_CPF_ITEM_SERVICES 0x0100u
#define VORN_CPF_ITEM_SEQUENCED_ADDRESS 0x8002u

#define VORN_CPF_UNCONNECTED_OVERHEAD 10u /* count, null address item, data item header */
#define VORN_IO_HEADER_SIZE 18u            /* count, sequenced address item, data item header */
#define VORN_IO_DATAGRAM_MAX 256u          /* largest class-1 datagram the stack sends or reads */
#define VORN_IO_SEQUENCE_SIZE 2u           /* CIP sequence count before the I/O data */
#define VORN_IO_RUN_IDLE_SIZE 4u           /* optional 32-bit run/idle header */
#define VORN_IO_RUN 1u

typedef struct vorn_cpf_item {
    uint16_t type;
    uint16_t length;
    const uint8_t *data;
} vorn_cpf_item;

typedef struct vorn_cpf {
    uint16_t count;
    vorn_cpf_item items[VORN_CPF_MAX_ITEMS];
} vorn_cpf;

/* At most 4 items, each lying wholly within the input; -5 otherwise, -1 for a missing output. */
vorn_status vorn_cpf_parse(const uint8_t *bytes, size_t length, vorn_cpf *parsed);

vorn_status vorn_cpf_build_unconnected(uint8_t *buffer, size_t capacity, size_t *length,
                                       const uint8_t *cip, size_t cip_length);
vorn_status vorn_cpf_build_class1_ot(uint8_t *buffer, size_t capacity, size_t *length, uint32_t connection_id,
                                     uint32_t sequence, const uint8_t *data, size_t data_length);

/* A received class-1 datagram, checked and split by the rule both ends apply. */
typedef struct vorn_io_datagram {
    uint32_t connection_id;
    const uint8_t *data; /* application data, run/idle header and sequence count removed */
    uint16_t data_length;
} vorn_io_datagram;

/* Reads the connection ID only: -5 for datagrams under 19 bytes. */
vorn_status vorn_io_datagram_connection_id(const uint8_t *bytes, size_t length, uint32_t *connection_id);
/* Applies the length checks and picks the application data for a connection that expects
 * configured_size data bytes, with a run/idle header when run_idle is 1; -5 when the checks fail. */
vorn_status vorn_io_datagram_parse(const uint8_t *bytes, size_t length, uint16_t configured_size, uint8_t run_idle,
                                   vorn_io_datagram *parsed);

#ifdef __cplusplus
}
#endif

#endif
