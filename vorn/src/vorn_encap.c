#include "vorn/encap.h"

#include <string.h>

vorn_status vorn_encap_write_header(vorn_buf *buf, uint16_t command, uint16_t length, uint32_t session, uint32_t status)
{
    if (buf == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    if (buf->position > buf->capacity || buf->capacity - buf->position < VORN_ENCAP_HEADER_SIZE)
        return VORN_ERR_PROTOCOL;
    vorn_buf_write_u16_le(buf, command);
    vorn_buf_write_u16_le(buf, length);
    vorn_buf_write_u32_le(buf, session);
    vorn_buf_write_u32_le(buf, status);
    vorn_buf_write_zeros(buf, VORN_ENCAP_CONTEXT_SIZE);
    return vorn_buf_write_u32_le(buf, 0);
}

vorn_status vorn_encap_parse_header(vorn_reader *reader, vorn_encap_header *header)
{
    if (reader == NULL || header == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_status status = vorn_reader_u16_le(reader, &header->command);
    if (status == VORN_OK)
        status = vorn_reader_u16_le(reader, &header->length);
    if (status == VORN_OK)
        status = vorn_reader_u32_le(reader, &header->session);
    if (status == VORN_OK)
        status = vorn_reader_u32_le(reader, &header->status);
    if (status == VORN_OK)
        status = vorn_reader_bytes(reader, header->context, sizeof header->context);
    if (status == VORN_OK)
        status = vorn_reader_u32_le(reader, &header->options);
    return status;
}

vorn_status vorn_encap_build_register_session(uint8_t *buffer, size_t capacity, size_t *length)
{
    if (buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    vorn_status status = vorn_encap_write_header(&buf, VORN_ENCAP_REGISTER_SESSION, 4, 0, 0);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, 1); /* protocol version */
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, 0); /* options */
    return vorn_buf_finish(&buf, status, length);
}

vorn_status vorn_encap_build_unregister_session(uint8_t *buffer, size_t capacity, size_t *length, uint32_t session)
{
    if (buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    return vorn_buf_finish(&buf, vorn_encap_write_header(&buf, VORN_ENCAP_UNREGISTER_SESSION, 0, session, 0), length);
}

vorn_status vorn_encap_build_list_identity(uint8_t *buffer, size_t capacity, size_t *length)
{
    if (buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    return vorn_buf_finish(&buf, vorn_encap_write_header(&buf, VORN_ENCAP_LIST_IDENTITY, 0, 0, 0), length);
}

vorn_status vorn_encap_build_send_rr_data(uint8_t *buffer, size_t capacity, size_t *length, uint32_t session,
                                          const uint8_t *cpf, size_t cpf_length)
{
    if (buffer == NULL || length == NULL || (cpf == NULL && cpf_length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    if (cpf_length > UINT16_MAX - VORN_ENCAP_RR_PREFIX_SIZE)
        return VORN_ERR_PROTOCOL;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    vorn_status status = vorn_encap_write_header(&buf, VORN_ENCAP_SEND_RR_DATA,
                                                 (uint16_t)(VORN_ENCAP_RR_PREFIX_SIZE + cpf_length), session, 0);
    if (status == VORN_OK)
        status = vorn_buf_write_u32_le(&buf, 0); /* interface handle */
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, VORN_ENCAP_RR_TIMEOUT);
    if (status == VORN_OK)
        status = vorn_buf_write_bytes(&buf, cpf, cpf_length);
    return vorn_buf_finish(&buf, status, length);
}
