/* CIP requests inside SendRRData: request path parsing and the attribute services. */
#include <string.h>

#include "vorn/cip.h"
#include "vorn_adapter_internal.h"

typedef struct request_path {
    bool has_class;
    bool has_instance;
    bool has_attribute;
    uint8_t class_id;
    uint16_t instance;
    uint8_t attribute;
    size_t end; /* offset of the request data after the path */
} request_path;

/* Class, instance and (when allowed) attribute segments; false on any other segment or overrun. */
static bool parse_request_path(const uint8_t *request, size_t length, bool allow_attribute, request_path *path)
{
    memset(path, 0, sizeof *path);
    if (length < 2 || request[1] == 0 || 2u + 2u * request[1] > length)
        return false;
    const uint8_t *segment = request + 2;
    const uint8_t *end = segment + 2u * request[1];
    while (segment < end) {
        const size_t left = (size_t)(end - segment);
        if (left < 2)
            return false;
        switch (segment[0]) {
        case VORN_CIP_SEGMENT_CLASS:
            path->has_class = true;
            path->class_id = segment[1];
            segment += 2;
            break;
        case VORN_CIP_SEGMENT_INSTANCE:
            path->has_instance = true;
            path->instance = segment[1];
            segment += 2;
            break;
        case VORN_CIP_SEGMENT_INSTANCE16:
            if (left < 4)
                return false;
            path->has_instance = true;
            path->instance = vorn_get_u16_le(segment + 2);
            segment += 4;
            break;
        case VORN_CIP_SEGMENT_ATTRIBUTE:
            if (!allow_attribute)
                return false;
            path->has_attribute = true;
            path->attribute = segment[1];
            segment += 2;
            break;
        default:
            return false;
        }
    }
    path->end = (size_t)(end - request);
    return true;
}

void adapter_short_reply(vorn_buf *reply, uint8_t service, uint8_t general_status)
{
    reply->position = 0;
    reply->high_water = 0;
    vorn_buf_write_u8(reply, (uint8_t)(service | VORN_CIP_REPLY));
    vorn_buf_write_u8(reply, 0);
    vorn_buf_write_u8(reply, general_status);
    vorn_buf_write_u8(reply, 0);
}

static void success_head(vorn_buf *reply, uint8_t service)
{
    adapter_short_reply(reply, service, VORN_CIP_STATUS_SUCCESS);
}

static void serve_get_attributes_all(vorn_adapter *adapter, const uint8_t *request, size_t length, vorn_buf *reply)
{
    request_path path;
    if (!parse_request_path(request, length, false, &path) || !path.has_class) {
        adapter_short_reply(reply, VORN_CIP_GET_ATTRIBUTES_ALL, VORN_CIP_STATUS_PATH_ERROR);
        return;
    }
    success_head(reply, VORN_CIP_GET_ATTRIBUTES_ALL);
    if (!adapter_get_attributes_all(adapter, path.class_id, path.instance, reply))
        adapter_short_reply(reply, VORN_CIP_GET_ATTRIBUTES_ALL, VORN_CIP_STATUS_ATTRIBUTE_NOT_SUPPORTED);
}

static void serve_get_attribute_single(vorn_adapter *adapter, const uint8_t *request, size_t length, vorn_buf *reply)
{
    request_path path;
    if (!parse_request_path(request, length, true, &path) || !path.has_class || !path.has_attribute) {
        adapter_short_reply(reply, VORN_CIP_GET_ATTRIBUTE_SINGLE, VORN_CIP_STATUS_PATH_ERROR);
        return;
    }
    success_head(reply, VORN_CIP_GET_ATTRIBUTE_SINGLE);
    if (!adapter_get_attribute(adapter, path.class_id, path.instance, path.attribute, reply))
        adapter_short_reply(reply, VORN_CIP_GET_ATTRIBUTE_SINGLE, VORN_CIP_STATUS_ATTRIBUTE_NOT_SUPPORTED);
}

static void serve_set_attribute_single(vorn_adapter *adapter, const uint8_t *request, size_t length, vorn_buf *reply)
{
    request_path path;
    if (!parse_request_path(request, length, true, &path) || !path.has_class || !path.has_attribute) {
        adapter_short_reply(reply, VORN_CIP_SET_ATTRIBUTE_SINGLE, VORN_CIP_STATUS_PATH_ERROR);
        return;
    }
    const uint8_t *data = request + path.end;
    const size_t data_length = length - path.end;
    const vorn_adapter_config *config = &adapter->config;
    uint8_t *target = NULL;
    size_t capacity = 0;
    if (path.class_id == VORN_CIP_CLASS_ASSEMBLY && path.attribute == VORN_CIP_ASSEMBLY_DATA) {
        if (path.instance == VORN_ASSEMBLY_OUTPUT) {
            target = adapter->output_data;
            capacity = config->output_size;
        } else if (path.instance == VORN_ASSEMBLY_CONFIG) {
            target = adapter->config_data;
            capacity = config->config_size;
        }
    }
    if (target == NULL || data_length > capacity) {
        adapter_short_reply(reply, VORN_CIP_SET_ATTRIBUTE_SINGLE, VORN_CIP_STATUS_ATTRIBUTE_NOT_SUPPORTED);
        return;
    }
    memcpy(target, data, data_length);
    if (path.instance == VORN_ASSEMBLY_OUTPUT && config->on_output != NULL)
        config->on_output(VORN_ASSEMBLY_OUTPUT, adapter->output_data, (uint16_t)data_length, config->user);
    success_head(reply, VORN_CIP_SET_ATTRIBUTE_SINGLE);
}

void adapter_serve_cip(vorn_adapter *adapter, const adapter_session *session, const uint8_t *request,
                       size_t request_length, vorn_buf *reply)
{
    switch (request[0]) {
    case VORN_CIP_GET_ATTRIBUTES_ALL:
        serve_get_attributes_all(adapter, request, request_length, reply);
        break;
    case VORN_CIP_GET_ATTRIBUTE_SINGLE:
        serve_get_attribute_single(adapter, request, request_length, reply);
        break;
    case VORN_CIP_SET_ATTRIBUTE_SINGLE:
        serve_set_attribute_single(adapter, request, request_length, reply);
        break;
    case VORN_CIP_FORWARD_OPEN:
        adapter_forward_open(adapter, session, request, request_length, reply);
        break;
    case VORN_CIP_FORWARD_CLOSE:
        adapter_forward_close(adapter, request, request_length, reply);
        break;
    default:
        /* Tag services, Unconnected Send and the rest: a client told at once does not wait. */
        adapter_short_reply(reply, request[0], VORN_CIP_STATUS_SERVICE_NOT_SUPPORTED);
        break;
    }
}
