#include "vorn/cpf.h"

#include "vorn/buf.h"

vorn_status vorn_cpf_parse(const uint8_t *bytes, size_t length, vorn_cpf *parsed)
{
    if (parsed == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    parsed->count = 0;
    if (bytes == NULL || length < 2)
        return VORN_ERR_PROTOCOL;
    const uint16_t count = vorn_get_u16_le(bytes);
    if (count > VORN_CPF_MAX_ITEMS)
        return VORN_ERR_PROTOCOL;
    size_t offset = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (length - offset < 4)
            return VORN_ERR_PROTOCOL;
        const uint16_t type = vorn_get_u16_le(bytes + offset);
        const uint16_t item_length = vorn_get_u16_le(bytes + offset + 2);
        offset += 4;
        if (item_length > length - offset)
            return VORN_ERR_PROTOCOL;
        parsed->items[i].type = type;
        parsed->items[i].length = item_length;
        parsed->items[i].data = bytes + offset;
        offset += item_length;
    }
    parsed->count = count;
    return VORN_OK;
}

vorn_status vorn_cpf_build_unconnected(uint8_t *buffer, size_t capacity, size_t *length,
                                       const uint8_t *cip, size_t cip_length)
{
    if (buffer == NULL || length == NULL || (cip == NULL && cip_length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    if (cip_length > UINT16_MAX)
        return VORN_ERR_PROTOCOL;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    vorn_status status = vorn_buf_write_u16_le(&buf, 2);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, VORN_CPF_ITEM_NULL_ADDRESS);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, 0);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, VORN_CPF_ITEM_UNCONNECTED_DATA);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, (uint16_t)cip_length);
    if (status == VORN_OK)
        status = vorn_buf_write_bytes(&buf, cip, cip_length);
    if (status == VORN_OK)
        *length = buf.high_water;
    return status;
}

vorn_status vorn_cpf_build_class1_ot(uint8_t *buffer, size_t capacity, size_t *length, uint32_t connection_id,
                                     uint32_t sequence, const uint8_t *data, size_t data_length)
{
    if (buffer == NULL || length == NULL || (data == NULL && data_length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    if (data_length > UINT16_MAX)
        return VORN_ERR_PROTOCOL;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    vorn_status status = vorn_buf_write_u16_le(&buf, 2);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, VORN_CPF_ITEM_SEQUENCED_ADDRESS);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, 8);
    if (status == VORN_OK)
        status = vorn_buf_write_u32_le(&buf, connection_id);
    if (status == VORN_OK)
        status = vorn_buf_write_u32_le(&buf, sequence);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, VORN_CPF_ITEM_CONNECTED_DATA);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, (uint16_t)data_length);
    if (status == VORN_OK)
        status = vorn_buf_write_bytes(&buf, data, data_length);
    if (status == VORN_OK)
        *length = buf.high_water;
    return status;
}

/* Offsets inside a class-1 datagram. */
enum {
    IO_CONNECTION_ID_OFFSET = 6,
    IO_DATA_LENGTH_OFFSET = 16,
    IO_SEQUENCE_OFFSET = 18,
    IO_DATA_OFFSET = 20,          /* after the sequence count */
    IO_DATA_AFTER_HEADER_OFFSET = 24, /* after the sequence count and the run/idle header */
    IO_MIN_DATAGRAM = 19
};

vorn_status vorn_io_datagram_connection_id(const uint8_t *bytes, size_t length, uint32_t *connection_id)
{
    if (bytes == NULL || connection_id == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    if (length < IO_MIN_DATAGRAM)
        return VORN_ERR_PROTOCOL;
    *connection_id = vorn_get_u32_le(bytes + IO_CONNECTION_ID_OFFSET);
    return VORN_OK;
}

vorn_status vorn_io_datagram_parse(const uint8_t *bytes, size_t length, uint16_t configured_size, uint8_t run_idle,
                                   vorn_io_datagram *parsed)
{
    if (bytes == NULL || parsed == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    if (length < IO_MIN_DATAGRAM)
        return VORN_ERR_PROTOCOL;
    const uint16_t item_length = vorn_get_u16_le(bytes + IO_DATA_LENGTH_OFFSET);
    if (item_length < VORN_IO_SEQUENCE_SIZE || (size_t)IO_SEQUENCE_OFFSET + item_length > length)
        return VORN_ERR_PROTOCOL;
    const uint16_t after_count = (uint16_t)(item_length - VORN_IO_SEQUENCE_SIZE);
    parsed->connection_id = vorn_get_u32_le(bytes + IO_CONNECTION_ID_OFFSET);
    if (run_idle && after_count >= VORN_IO_RUN_IDLE_SIZE) {
        parsed->data = bytes + IO_DATA_AFTER_HEADER_OFFSET;
        parsed->data_length = (uint16_t)(after_count - VORN_IO_RUN_IDLE_SIZE);
    } else if (!run_idle && (uint32_t)item_length == (uint32_t)configured_size + 6u) {
        /* A peer that sends a run/idle header although none was negotiated. */
        parsed->data = bytes + IO_DATA_AFTER_HEADER_OFFSET;
        parsed->data_length = (uint16_t)(item_length - 6u);
    } else {
        parsed->data = bytes + IO_DATA_OFFSET;
        parsed->data_length = after_count;
    }
    return VORN_OK;
}
