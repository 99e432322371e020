/* Bounded byte writer and reader used by every builder and parser. */
#ifndef VORN_BUF_H
#define VORN_BUF_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every write checks position + width <= capacity first; a write that does not fit fails with -5
 * and writes nothing. */
typedef struct vorn_buf {
    uint8_t *data;
    size_t capacity;
    size_t high_water; /* largest position reached: the message length */
    size_t position;
} vorn_buf;

typedef struct vorn_reader {
    const uint8_t *data;
    size_t size;
    size_t position;
} vorn_reader;

void vorn_buf_init(vorn_buf *buf, uint8_t *data, size_t capacity);
vorn_status vorn_buf_write_u8(vorn_buf *buf, uint8_t value);
vorn_status vorn_buf_write_u16_le(vorn_buf *buf, uint16_t value);
vorn_status vorn_buf_write_u32_le(vorn_buf *buf, uint32_t value);
vorn_status vorn_buf_write_bytes(vorn_buf *buf, const uint8_t *bytes, size_t length);
vorn_status vorn_buf_write_zeros(vorn_buf *buf, size_t length);
/* The end of building a message into buf: status passed on, and on VORN_OK the message's length
 * (the largest position reached) in *length. */
vorn_status vorn_buf_finish(const vorn_buf *buf, vorn_status status, size_t *length);

/* Readers fail with -5 when fewer than the width remain and leave the position unchanged. */
vorn_status vorn_reader_u8(vorn_reader *reader, uint8_t *value);
vorn_status vorn_reader_u16_le(vorn_reader *reader, uint16_t *value);
vorn_status vorn_reader_u32_le(vorn_reader *reader, uint32_t *value);
vorn_status vorn_reader_bytes(vorn_reader *reader, uint8_t *out, size_t length);

/* Unchecked little-endian access for offsets the caller has already bounded. */
uint16_t vorn_get_u16_le(const uint8_t *bytes);
uint32_t vorn_get_u32_le(const uint8_t *bytes);
void vorn_put_u16_le(uint8_t *bytes, uint16_t value);
void vorn_put_u32_le(uint8_t *bytes, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
