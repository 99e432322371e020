#include "vorn/buf.h"

#include <string.h>

void vorn_buf_init(vorn_buf *buf, uint8_t *data, size_t capacity)
{
    buf->data = data;
    buf->capacity = data != NULL ? capacity : 0;
    buf->high_water = 0;
    buf->position = 0;
}

vorn_status vorn_buf_finish(const vorn_buf *buf, vorn_status status, size_t *length)
{
    if (status == VORN_OK)
        *length = buf->high_water;
    return status;
}

static vorn_status reserve(vorn_buf *buf, size_t width, uint8_t **at)
{
    if (buf->position > buf->capacity || width > buf->capacity - buf->position)
        return VORN_ERR_PROTOCOL;
    *at = buf->data + buf->position;
    buf->position += width;
    if (buf->position > buf->high_water)
        buf->high_water = buf->position;
    return VORN_OK;
}

vorn_status vorn_buf_write_u8(vorn_buf *buf, uint8_t value)
{
    uint8_t *at;
    vorn_status status = reserve(buf, 1, &at);
    if (status == VORN_OK)
        *at = value;
    return status;
}

vorn_status vorn_buf_write_u16_le(vorn_buf *buf, uint16_t value)
{
    uint8_t *at;
    vorn_status status = reserve(buf, 2, &at);
    if (status == VORN_OK)
        vorn_put_u16_le(at, value);
    return status;
}

vorn_status vorn_buf_write_u32_le(vorn_buf *buf, uint32_t value)
{
    uint8_t *at;
    vorn_status status = reserve(buf, 4, &at);
    if (status == VORN_OK)
        vorn_put_u32_le(at, value);
    return status;
}

vorn_status vorn_buf_write_bytes(vorn_buf *buf, const uint8_t *bytes, size_t length)
{
    uint8_t *at;
    if (length > 0 && bytes == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_status status = reserve(buf, length, &at);
    if (status == VORN_OK && length > 0)
        memcpy(at, bytes, length);
    return status;
}

vorn_status vorn_buf_write_zeros(vorn_buf *buf, size_t length)
{
    uint8_t *at;
    vorn_status status = reserve(buf, length, &at);
    if (status == VORN_OK && length > 0)
        memset(at, 0, length);
    return status;
}

static vorn_status take(vorn_reader *reader, size_t width, const uint8_t **at)
{
    if (reader->position > reader->size || width > reader->size - reader->position)
        return VORN_ERR_PROTOCOL;
    *at = reader->data + reader->position;
    reader->position += width;
    return VORN_OK;
}

vorn_status vorn_reader_u8(vorn_reader *reader, uint8_t *value)
{
    const uint8_t *at;
    vorn_status status = take(reader, 1, &at);
    if (status == VORN_OK)
        *value = *at;
    return status;
}

vorn_status vorn_reader_u16_le(vorn_reader *reader, uint16_t *value)
{
    const uint8_t *at;
    vorn_status status = take(reader, 2, &at);
    if (status == VORN_OK)
        *value = vorn_get_u16_le(at);
    return status;
}

vorn_status vorn_reader_u32_le(vorn_reader *reader, uint32_t *value)
{
    const uint8_t *at;
    vorn_status status = take(reader, 4, &at);
    if (status == VORN_OK)
        *value = vorn_get_u32_le(at);
    return status;
}

vorn_status vorn_reader_bytes(vorn_reader *reader, uint8_t *out, size_t length)
{
    const uint8_t *at;
    vorn_status status = take(reader, length, &at);
    if (status == VORN_OK && length > 0)
        memcpy(out, at, length);
    return status;
}

uint16_t vorn_get_u16_le(const uint8_t *bytes)
{
    return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

uint32_t vorn_get_u32_le(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

void vorn_put_u16_le(uint8_t *bytes, uint16_t value)
{
    bytes[0] = (uint8_t)value;
    bytes[1] = (uint8_t)(value >> 8);
}

void vorn_put_u32_le(uint8_t *bytes, uint32_t value)
{
    bytes[0] = (uint8_t)value;
    bytes[1] = (uint8_t)(value >> 8);
    bytes[2] = (uint8_t)(value >> 16);
    bytes[3] = (uint8_t)(value >> 24);
}
