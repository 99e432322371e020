#include "vorn/cip.h"

#include "vorn/buf.h"
#include "vorn/cpf.h"
#include "vorn/encap.h"

/* Path to class 4, the instance and one attribute: 8 bytes below instance 256, else 10. */
static vorn_status write_assembly_path(vorn_buf *buf, uint8_t service, uint16_t instance, uint8_t attribute)
{
    const int wide = instance >= 256;
    vorn_status status = vorn_buf_write_u8(buf, service);
    if (status == VORN_OK)
        status = vorn_buf_write_u8(buf, wide ? 4 : 3);
    if (status == VORN_OK)
        status = vorn_buf_write_u8(buf, VORN_CIP_SEGMENT_CLASS);
    if (status == VORN_OK)
        status = vorn_buf_write_u8(buf, VORN_CIP_CLASS_ASSEMBLY);
    if (status == VORN_OK && wide) {
        status = vorn_buf_write_u8(buf, VORN_CIP_SEGMENT_INSTANCE16);
        if (status == VORN_OK)
            status = vorn_buf_write_u8(buf, 0);
        if (status == VORN_OK)
            status = vorn_buf_write_u16_le(buf, instance);
    } else if (status == VORN_OK) {
        status = vorn_buf_write_u8(buf, VORN_CIP_SEGMENT_INSTANCE);
        if (status == VORN_OK)
            status = vorn_buf_write_u8(buf, (uint8_t)instance);
    }
    if (status == VORN_OK)
        status = vorn_buf_write_u8(buf, VORN_CIP_SEGMENT_ATTRIBUTE);
    if (status == VORN_OK)
        status = vorn_buf_write_u8(buf, attribute);
    return status;
}

vorn_status vorn_cip_build_get_assembly_attr(uint8_t *buffer, size_t capacity, size_t *length, uint16_t instance,
                                             uint8_t attribute)
{
    if (buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    return vorn_buf_finish(&buf, write_assembly_path(&buf, VORN_CIP_GET_ATTRIBUTE_SINGLE, instance, attribute), length);
}

vorn_status vorn_cip_build_get_assembly(uint8_t *buffer, size_t capacity, size_t *length, uint16_t instance)
{
    return vorn_cip_build_get_assembly_attr(buffer, capacity, length, instance, VORN_CIP_ASSEMBLY_DATA);
}

vorn_status vorn_cip_build_get_assembly_max_instance(uint8_t *buffer, size_t capacity, size_t *length)
{
    /* Class attribute 2 (maximum instance) of instance 0. */
    return vorn_cip_build_get_assembly_attr(buffer, capacity, length, 0, 2);
}

vorn_status vorn_cip_build_set_assembly(uint8_t *buffer, size_t capacity, size_t *length, uint16_t instance,
                                        const uint8_t *data, size_t data_length)
{
    if (buffer == NULL || length == NULL || (data == NULL && data_length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    vorn_status status = write_assembly_path(&buf, VORN_CIP_SET_ATTRIBUTE_SINGLE, instance, VORN_CIP_ASSEMBLY_DATA);
    if (status == VORN_OK)
        status = vorn_buf_write_bytes(&buf, data, data_length);
    return vorn_buf_finish(&buf, status, length);
}

/* Service, path size 2, Connection Manager instance 1, priority/time tick, time-out ticks. */
static vorn_status write_connection_manager_prefix(vorn_buf *buf, uint8_t service)
{
    static const uint8_t path[] = {2, VORN_CIP_SEGMENT_CLASS, VORN_CIP_CLASS_CONNECTION_MANAGER,
                                   VORN_CIP_SEGMENT_INSTANCE, 1, 0x0A, 0x0A};
    vorn_status status = vorn_buf_write_u8(buf, service);
    if (status == VORN_OK)
        status = vorn_buf_write_bytes(buf, path, sizeof path);
    return status;
}

/* Connection path 20 04 2C p1 2C p2, each point cut to 8 bits. */
static vorn_status write_connection_points(vorn_buf *buf, uint16_t first_point, uint16_t second_point)
{
    const uint8_t path[] = {VORN_CIP_SEGMENT_CLASS, VORN_CIP_CLASS_ASSEMBLY,
                            VORN_CIP_SEGMENT_CONNECTION_POINT, (uint8_t)first_point,
                            VORN_CIP_SEGMENT_CONNECTION_POINT, (uint8_t)second_point};
    return vorn_buf_write_bytes(buf, path, sizeof path);
}

vorn_status vorn_cip_build_forward_open(uint8_t *buffer, size_t capacity, size_t *length, uint32_t ot_connection_id,
                                        uint32_t to_connection_id, uint16_t connection_serial,
                                        uint32_t originator_serial, uint32_t rpi_us, uint16_t ot_parameters,
                                        uint16_t to_parameters, uint16_t first_point, uint16_t second_point)
{
    if (buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    if (capacity < VORN_CIP_FORWARD_OPEN_SIZE)
        return VORN_ERR_PROTOCOL;
    write_connection_manager_prefix(&buf, VORN_CIP_FORWARD_OPEN);
    vorn_buf_write_u32_le(&buf, ot_connection_id);
    vorn_buf_write_u32_le(&buf, to_connection_id);
    vorn_buf_write_u16_le(&buf, connection_serial);
    vorn_buf_write_u16_le(&buf, VORN_CIP_ORIGINATOR_VENDOR);
    vorn_buf_write_u32_le(&buf, originator_serial);
    vorn_buf_write_u8(&buf, 0);      /* connection time-out multiplier */
    vorn_buf_write_zeros(&buf, 3);   /* reserved */
    vorn_buf_write_u32_le(&buf, rpi_us);
    vorn_buf_write_u16_le(&buf, ot_parameters);
    vorn_buf_write_u32_le(&buf, rpi_us);
    vorn_buf_write_u16_le(&buf, to_parameters);
    vorn_buf_write_u8(&buf, 0x01);   /* transport class 1, cyclic trigger */
    vorn_buf_write_u8(&buf, 3);      /* connection path size in words */
    return vorn_buf_finish(&buf, write_connection_points(&buf, first_point, second_point), length);
}

vorn_status vorn_cip_build_forward_close(uint8_t *buffer, size_t capacity, size_t *length, uint16_t connection_serial,
                                         uint32_t originator_serial, uint16_t first_point, uint16_t second_point)
{
    if (buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_buf buf;
    vorn_buf_init(&buf, buffer, capacity);
    if (capacity < VORN_CIP_FORWARD_CLOSE_SIZE)
        return VORN_ERR_PROTOCOL;
    write_connection_manager_prefix(&buf, VORN_CIP_FORWARD_CLOSE);
    vorn_buf_write_u16_le(&buf, connection_serial);
    vorn_buf_write_u16_le(&buf, VORN_CIP_ORIGINATOR_VENDOR);
    vorn_buf_write_u32_le(&buf, originator_serial);
    vorn_buf_write_u8(&buf, 3); /* connection path size in words */
    vorn_buf_write_u8(&buf, 0); /* reserved */
    return vorn_buf_finish(&buf, write_connection_points(&buf, first_point, second_point), length);
}

/* Smallest SendRRData reply that can hold a CPF with one empty item. */
enum { RR_MIN_REPLY = 40, RR_MIN_HEADER_LENGTH = 16, RR_CPF_OFFSET = 30 };

vorn_status vorn_cip_parse_rr_cip(const uint8_t *reply, size_t reply_length, const uint8_t **data, size_t *data_length)
{
    if (data == NULL || data_length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    *data = NULL;
    *data_length = 0;
    if (reply == NULL || reply_length < RR_MIN_REPLY)
        return VORN_ERR_PROTOCOL;
    const uint16_t header_length = vorn_get_u16_le(reply + 2);
    if (header_length < RR_MIN_HEADER_LENGTH || reply_length < VORN_ENCAP_HEADER_SIZE + (size_t)header_length)
        return VORN_ERR_PROTOCOL;
    vorn_cpf cpf;
    vorn_status status = vorn_cpf_parse(reply + RR_CPF_OFFSET, header_length - VORN_ENCAP_RR_PREFIX_SIZE, &cpf);
    if (status != VORN_OK)
        return VORN_ERR_PROTOCOL;
    for (uint16_t i = 0; i < cpf.count; ++i) {
        if (cpf.items[i].type == VORN_CPF_ITEM_UNCONNECTED_DATA && cpf.items[i].length != 0) {
            *data = cpf.items[i].data;
            *data_length = cpf.items[i].length;
            return VORN_OK;
        }
    }
    return VORN_ERR_PROTOCOL;
}

vorn_status vorn_cip_parse_get_attr_single(const uint8_t *reply, size_t reply_length, const uint8_t **data,
                                           size_t *data_length, uint8_t *general_status)
{
    if (general_status == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    *general_status = 0xFF;
    const uint8_t *item = NULL;
    size_t item_length = 0;
    vorn_status status = vorn_cip_parse_rr_cip(reply, reply_length, &item, &item_length);
    if (status != VORN_OK)
        return status;
    if (item_length < 4)
        return VORN_ERR_PROTOCOL;
    *general_status = item[2];
    const size_t data_offset = 4u + 2u * item[3];
    if (item_length < data_offset)
        return VORN_ERR_PROTOCOL;
    *data = item + data_offset;
    *data_length = item_length - data_offset;
    return VORN_OK;
}
