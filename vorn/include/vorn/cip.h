/* CIP requests and replies carried in SendRRData: assembly access, Forward_Open, Forward_Close. */
#ifndef VORN_CIP_H
#define VORN_CIP_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Services. */
#define VORN_CIP_GET_ATTRIBUTES_ALL 0x01u
#define VORN_CIP_GET_ATTRIBUTE_SINGLE 0x0Eu
#define VORN_CIP_SET_ATTRIBUTE_SINGLE 0x10u
#define VORN_CIP_FORWARD_CLOSE 0x4Eu
#define VORN_CIP_READ_TAG 0x4Cu
#define VORN_CIP_WRITE_TAG 0x4Du
#define VORN_CIP_FORWARD_OPEN 0x54u
#define VORN_CIP_REPLY 0x80u

/* Path segments. */
#define VORN_CIP_SEGMENT_CLASS 0x20u
#define VORN_CIP_SEGMENT_INSTANCE 0x24u
#define VORN_CIP_SEGMENT_INSTANCE16 0x25u
#define VORN_CIP_SEGMENT_CONNECTION_POINT 0x2Cu
#define VORN_CIP_SEGMENT_CONNECTION_POINT16 0x2Du
#define VORN_CIP_SEGMENT_ATTRIBUTE 0x30u
#define VORN_CIP_SEGMENT_ELECTRONIC_KEY 0x34u
#define VORN_CIP_KEY_FORMAT 0x04u /* vendor, device type, product code, major and minor revision */
#define VORN_CIP_SEGMENT_SYMBOLIC 0x91u
#define VORN_CIP_SEGMENT_ELEMENT 0x28u
#define VORN_CIP_SEGMENT_ELEMENT16 0x29u

/* Classes. */
#define VORN_CIP_CLASS_IDENTITY 0x01u
#define VORN_CIP_CLASS_MESSAGE_ROUTER 0x02u
#define VORN_CIP_CLASS_ASSEMBLY 0x04u
#define VORN_CIP_CLASS_CONNECTION_MANAGER 0x06u
#define VORN_CIP_CLASS_QOS 0x48u
#define VORN_CIP_CLASS_PORT 0xF4u
#define VORN_CIP_CLASS_TCPIP 0xF5u
#define VORN_CIP_CLASS_ETHERNET_LINK 0xF6u

#define VORN_CIP_ASSEMBLY_DATA 3u
#define VORN_CIP_ASSEMBLY_SIZE 4u

/* General and extended statuses. */
#define VORN_CIP_STATUS_SUCCESS 0x00u
#define VORN_CIP_STATUS_CONNECTION_FAILURE 0x01u
#define VORN_CIP_STATUS_PATH_ERROR 0x04u
#define VORN_CIP_STATUS_SERVICE_NOT_SUPPORTED 0x08u
#define VORN_CIP_STATUS_NOT_ENOUGH_DATA 0x13u
#define VORN_CIP_STATUS_ATTRIBUTE_NOT_SUPPORTED 0x14u
#define VORN_CIP_EXT_REQUEST_TOO_SHORT 0x0100u
#define VORN_CIP_EXT_CONNECTION_NOT_FOUND 0x0107u
#define VORN_CIP_EXT_INVALID_CONNECTION_SIZE 0x0109u
#define VORN_CIP_EXT_INVALID_RPI 0x0111u
#define VORN_CIP_EXT_NO_CONNECTION_SLOT 0x0113u
#define VORN_CIP_EXT_KEY_VENDOR_OR_PRODUCT 0x0114u
#define VORN_CIP_EXT_KEY_DEVICE_TYPE 0x0115u
#define VORN_CIP_EXT_KEY_REVISION 0x0116u
#define VORN_CIP_EXT_OT_SIZE_MISMATCH 0x0127u
#define VORN_CIP_EXT_TO_SIZE_MISMATCH 0x0128u
#define VORN_CIP_EXT_BAD_CONNECTION_PATH 0x0315u

#define VORN_CIP_ORIGINATOR_VENDOR 0xFADAu
#define VORN_CIP_FORWARD_OPEN_SIZE 48u
#define VORN_CIP_FORWARD_CLOSE_SIZE 24u
#define VORN_CIP_CONNECTION_POINT_TO_POINT 0x4000u
#define VORN_CIP_CONNECTION_SIZE_MASK 0x01FFu /* bits 0-8 of the network connection parameters */

vorn_status vorn_cip_build_get_assembly(uint8_t *buffer, size_t capacity, size_t *length, uint16_t instance);
vorn_status vorn_cip_build_get_assembly_attr(uint8_t *buffer, size_t capacity, size_t *length, uint16_t instance,
                                             uint8_t attribute);
vorn_status vorn_cip_build_get_assembly_max_instance(uint8_t *buffer, size_t capacity, size_t *length);
vorn_status vorn_cip_build_set_assembly(uint8_t *buffer, size_t capacity, size_t *length, uint16_t instance,
                                        const uint8_t *data, size_t data_length);
vorn_status vorn_cip_build_forward_open(uint8_t *buffer, size_t capacity, size_t *length, uint32_t ot_connection_id,
                                        uint32_t to_connection_id, uint16_t connection_serial,
                                        uint32_t originator_serial, uint32_t rpi_us, uint16_t ot_parameters,
                                        uint16_t to_parameters, uint16_t first_point, uint16_t second_point);
vorn_status vorn_cip_build_forward_close(uint8_t *buffer, size_t capacity, size_t *length, uint16_t connection_serial,
                                         uint32_t originator_serial, uint16_t first_point, uint16_t second_point);

/* The CIP reply inside a SendRRData reply: the first unconnected data item with a non-zero length. */
vorn_status vorn_cip_parse_rr_cip(const uint8_t *reply, size_t reply_length, const uint8_t **data, size_t *data_length);
/* The attribute data of a Get_Attribute_Single reply and its general status (0xFF until known). */
vorn_status vorn_cip_parse_get_attr_single(const uint8_t *reply, size_t reply_length, const uint8_t **data,
                                           size_t *data_length, uint8_t *general_status);

#ifdef __cplusplus
}
#endif

#endif
