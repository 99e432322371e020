/* Scanner object, pooled explicit sessions and the explicit assembly and tag calls. */
#include <stdlib.h>
#include <string.h>

#include "vorn/buf.h"
#include "vorn/cip.h"
#include "vorn/encap.h"
#include "vorn/socket_io.h"
#include "vorn_scanner_internal.h"

#define REGISTER_REPLY_DATA_MAX 40u

void scanner_log(int level, const char *text)
{
    const vorn_platform *host = vorn_platform_get();
    if (host != NULL && host->log != NULL)
        host->log(level, "vorn_scanner", text);
}

vorn_status vorn_scanner_create(vorn_scanner **out)
{
    if (out == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    const vorn_platform *host = vorn_platform_get();
    if (host == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_scanner *scanner = calloc(1, sizeof *scanner);
    if (scanner == NULL)
        return VORN_ERR_NO_MEMORY;
    if (host->mutex_create(&scanner->mutex) != VORN_OK) {
        free(scanner);
        return VORN_ERR_NO_MEMORY;
    }
    *out = scanner;
    return VORN_OK;
}

void vorn_scanner_destroy(vorn_scanner *scanner)
{
    if (scanner == NULL)
        return;
    for (size_t i = 0; i < VORN_SCANNER_MAX_SESSIONS; ++i)
        vorn_socket_close_and_clear(&scanner->pool[i].socket);
    for (size_t i = 0; i < VORN_SCANNER_MAX_IMPLICIT; ++i) {
        vorn_socket_close_and_clear(&scanner->implicit[i].tcp_socket);
        vorn_socket_close_and_clear(&scanner->implicit[i].udp_socket);
    }
    vorn_platform_get()->mutex_destroy(scanner->mutex);
    free(scanner);
}

void vorn_scanner_set_pump(vorn_scanner *scanner, vorn_pump_fn pump, void *user)
{
    if (scanner == NULL)
        return;
    scanner->pump = pump;
    scanner->pump_user = user;
}

/* Exact receive that runs the pump before each attempt and waits in slices until the deadline. */
static vorn_status recv_with_pump(vorn_scanner *scanner, vorn_socket socket, uint8_t *buffer, size_t length,
                                  uint64_t deadline_ms)
{
    return vorn_socket_recv_until(socket, buffer, length, deadline_ms, SCANNER_WAIT_SLICE_MS, scanner->pump,
                                  scanner->pump_user);
}

static uint64_t deadline_from_now(uint32_t timeout_ms)
{
    return vorn_platform_get()->monotonic_ms() + (timeout_ms < 1 ? 1 : timeout_ms);
}

static vorn_status register_session(vorn_scanner *scanner, vorn_socket socket, uint32_t *handle, uint32_t timeout_ms)
{
    uint8_t message[VORN_ENCAP_REGISTER_SESSION_SIZE];
    size_t length = 0;
    vorn_status status = vorn_encap_build_register_session(message, sizeof message, &length);
    if (status == VORN_OK)
        status = vorn_socket_send_all(socket, message, length, timeout_ms);
    if (status != VORN_OK)
        return status;
    const uint64_t deadline = deadline_from_now(timeout_ms);
    uint8_t reply[VORN_ENCAP_HEADER_SIZE + REGISTER_REPLY_DATA_MAX];
    status = recv_with_pump(scanner, socket, reply, VORN_ENCAP_HEADER_SIZE, deadline);
    if (status != VORN_OK)
        return status;
    const uint16_t data_length = vorn_get_u16_le(reply + 2);
    if (data_length > REGISTER_REPLY_DATA_MAX)
        return VORN_ERR_PROTOCOL;
    status = recv_with_pump(scanner, socket, reply + VORN_ENCAP_HEADER_SIZE, data_length, deadline);
    if (status != VORN_OK)
        return status;
    *handle = vorn_get_u32_le(reply + 4);
    return *handle == 0 ? VORN_ERR_PROTOCOL : VORN_OK;
}

vorn_status scanner_open_session(vorn_scanner *scanner, vorn_ipv4 target, uint32_t timeout_ms, vorn_socket *socket,
                                 uint32_t *session_handle)
{
    const vorn_platform *host = vorn_platform_get();
    vorn_socket opened = NULL;
    vorn_status status = host->socket_create(VORN_SOCKET_TCP, &opened);
    if (status != VORN_OK)
        return status;
    const vorn_sockaddr address = {target, VORN_ENCAP_TCP_PORT};
    status = host->socket_connect(opened, address);
    if (status == VORN_OK)
        status = host->socket_set_nonblocking(opened, 1);
    if (status == VORN_OK)
        status = register_session(scanner, opened, session_handle, timeout_ms);
    if (status != VORN_OK) {
        host->socket_close(opened);
        return status;
    }
    *socket = opened;
    return VORN_OK;
}

vorn_status scanner_pool_get(vorn_scanner *scanner, vorn_ipv4 target, uint32_t timeout_ms, scanner_session **out)
{
    const vorn_platform *host = vorn_platform_get();
    scanner_session *free_entry = NULL;
    for (size_t i = 0; i < VORN_SCANNER_MAX_SESSIONS; ++i) {
        scanner_session *entry = &scanner->pool[i];
        if (entry->in_use && entry->address == target) {
            entry->last_used_ms = host->monotonic_ms();
            *out = entry;
            return VORN_OK;
        }
        if (!entry->in_use && free_entry == NULL)
            free_entry = entry;
    }
    if (free_entry == NULL)
        return VORN_ERR_BUSY;
    vorn_socket socket = NULL;
    uint32_t handle = 0;
    vorn_status status = scanner_open_session(scanner, target, timeout_ms, &socket, &handle);
    if (status != VORN_OK)
        return status;
    free_entry->in_use = 1;
    free_entry->address = target;
    free_entry->socket = socket;
    free_entry->session_handle = handle;
    free_entry->last_used_ms = host->monotonic_ms();
    *out = free_entry;
    return VORN_OK;
}

uint32_t scanner_next_context(vorn_scanner *scanner)
{
    scanner->request_counter = scanner->request_counter == UINT32_MAX ? 1 : scanner->request_counter + 1;
    return scanner->request_counter;
}

vorn_status scanner_send_rr(vorn_scanner *scanner, vorn_socket socket, uint32_t session, const uint8_t *cip,
                            size_t cip_length, uint8_t *reply, size_t capacity, size_t *reply_length,
                            uint32_t timeout_ms)
{
    uint8_t cpf[VORN_CPF_UNCONNECTED_OVERHEAD + SCANNER_RR_CIP_MAX];
    uint8_t message[SCANNER_RR_MESSAGE_MAX];
    size_t cpf_length = 0;
    size_t message_length = 0;
    if (cip_length > SCANNER_RR_CIP_MAX)
        return VORN_ERR_PROTOCOL;
    vorn_status status = vorn_cpf_build_unconnected(cpf, sizeof cpf, &cpf_length, cip, cip_length);
    if (status == VORN_OK)
        status = vorn_encap_build_send_rr_data(message, sizeof message, &message_length, session, cpf, cpf_length);
    if (status != VORN_OK)
        return status;
    const uint32_t context = scanner_next_context(scanner);
    vorn_put_u32_le(message + VORN_ENCAP_CONTEXT_OFFSET, context);
    status = vorn_socket_send_all(socket, message, message_length, timeout_ms);
    if (status != VORN_OK)
        return status;
    const uint64_t deadline = deadline_from_now(timeout_ms);
    for (;;) {
        if (capacity < VORN_ENCAP_HEADER_SIZE)
            return VORN_ERR_PROTOCOL;
        status = recv_with_pump(scanner, socket, reply, VORN_ENCAP_HEADER_SIZE, deadline);
        if (status != VORN_OK)
            return status;
        const size_t total = VORN_ENCAP_HEADER_SIZE + (size_t)vorn_get_u16_le(reply + 2);
        if (total > capacity)
            return VORN_ERR_PROTOCOL;
        status = recv_with_pump(scanner, socket, reply + VORN_ENCAP_HEADER_SIZE, total - VORN_ENCAP_HEADER_SIZE,
                                deadline);
        if (status != VORN_OK)
            return status;
        if (vorn_get_u32_le(reply + VORN_ENCAP_CONTEXT_OFFSET) == context) {
            *reply_length = total;
            return VORN_OK;
        }
    }
}

vorn_status scanner_exchange(vorn_scanner *scanner, vorn_ipv4 target, const uint8_t *cip, size_t cip_length,
                             uint8_t *reply, size_t capacity, size_t *reply_length, uint32_t timeout_ms)
{
    scanner_session *session = NULL;
    vorn_status status = scanner_pool_get(scanner, target, timeout_ms, &session);
    if (status != VORN_OK)
        return status;
    return scanner_send_rr(scanner, session->socket, session->session_handle, cip, cip_length, reply, capacity,
                           reply_length, timeout_ms);
}

vorn_status scanner_success_reply(const uint8_t *reply, size_t reply_length, size_t min_length, const uint8_t **cip,
                                  size_t *cip_length)
{
    if (vorn_cip_parse_rr_cip(reply, reply_length, cip, cip_length) != VORN_OK || *cip_length < min_length ||
        (*cip)[2] != 0)
        return VORN_ERR_PROTOCOL;
    return VORN_OK;
}

vorn_status vorn_scanner_read_assembly(vorn_scanner *scanner, vorn_ipv4 target, uint16_t instance, uint8_t *buffer,
                                       uint16_t *length, uint32_t timeout_ms)
{
    if (scanner == NULL || buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    uint8_t request[16];
    size_t request_length = 0;
    uint8_t reply[SCANNER_RR_MESSAGE_MAX];
    size_t reply_length = 0;
    vorn_status status = vorn_cip_build_get_assembly(request, sizeof request, &request_length, instance);
    if (status == VORN_OK)
        status = scanner_exchange(scanner, target, request, request_length, reply, sizeof reply, &reply_length,
                                  timeout_ms);
    if (status != VORN_OK)
        return status;
    const uint8_t *data = NULL;
    size_t data_length = 0;
    uint8_t general = 0xFF;
    if (vorn_cip_parse_get_attr_single(reply, reply_length, &data, &data_length, &general) != VORN_OK || general != 0)
        return VORN_ERR_PROTOCOL;
    const size_t stored = data_length < *length ? data_length : *length;
    memcpy(buffer, data, stored);
    *length = (uint16_t)stored;
    return VORN_OK;
}

vorn_status vorn_scanner_write_assembly(vorn_scanner *scanner, vorn_ipv4 target, uint16_t instance,
                                        const uint8_t *data, uint16_t length, uint32_t timeout_ms)
{
    if (scanner == NULL || (data == NULL && length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    uint8_t request[SCANNER_REQUEST_MAX];
    size_t request_length = 0;
    uint8_t reply[SCANNER_RR_MESSAGE_MAX];
    size_t reply_length = 0;
    vorn_status status = vorn_cip_build_set_assembly(request, sizeof request, &request_length, instance, data, length);
    if (status == VORN_OK)
        status = scanner_exchange(scanner, target, request, request_length, reply, sizeof reply, &reply_length,
                                  timeout_ms);
    if (status != VORN_OK)
        return status;
    const uint8_t *cip = NULL;
    size_t cip_length = 0;
    return scanner_success_reply(reply, reply_length, 4, &cip, &cip_length);
}

/* Starts a tag request: service, path size in words, then the tag's symbolic path. */
static vorn_status begin_tag_request(vorn_buf *buf, uint8_t service, const char *tag_name)
{
    uint8_t path[TAG_PATH_MAX];
    size_t path_length = 0;
    if (!vorn_tag_path_encode(tag_name, path, &path_length))
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_status status = vorn_buf_write_u8(buf, service);
    if (status == VORN_OK)
        status = vorn_buf_write_u8(buf, (uint8_t)(path_length / 2));
    if (status == VORN_OK)
        status = vorn_buf_write_bytes(buf, path, path_length);
    return status;
}

/* Sends the tag request in the buffer and hands back the CIP of a successful reply to its service. */
static vorn_status tag_exchange(vorn_scanner *scanner, vorn_ipv4 target, const vorn_buf *request, size_t min_length,
                                uint8_t reply[SCANNER_RR_MESSAGE_MAX], const uint8_t **cip, size_t *cip_length,
                                uint32_t timeout_ms)
{
    size_t reply_length = 0;
    vorn_status status = scanner_exchange(scanner, target, request->data, request->high_water, reply,
                                          SCANNER_RR_MESSAGE_MAX, &reply_length, timeout_ms);
    if (status == VORN_OK)
        status = scanner_success_reply(reply, reply_length, min_length, cip, cip_length);
    if (status == VORN_OK && (*cip)[0] != (request->data[0] | VORN_CIP_REPLY))
        status = VORN_ERR_PROTOCOL;
    return status;
}

vorn_status vorn_scanner_read_tag_raw(vorn_scanner *scanner, vorn_ipv4 target, const char *tag_name,
                                      uint16_t *data_type, uint8_t *buffer, uint16_t *length, uint32_t timeout_ms)
{
    if (scanner == NULL || tag_name == NULL || data_type == NULL || buffer == NULL || length == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    uint8_t request[SCANNER_REQUEST_MAX];
    vorn_buf buf;
    vorn_buf_init(&buf, request, sizeof request);
    vorn_status status = begin_tag_request(&buf, VORN_CIP_READ_TAG, tag_name);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, 1); /* element count */
    uint8_t reply[SCANNER_RR_MESSAGE_MAX];
    const uint8_t *cip = NULL;
    size_t cip_length = 0;
    if (status == VORN_OK)
        status = tag_exchange(scanner, target, &buf, 6, reply, &cip, &cip_length, timeout_ms);
    if (status != VORN_OK)
        return status;
    const size_t extra = 2u * cip[3];
    if (cip_length < extra + 6)
        return VORN_ERR_PROTOCOL;
    *data_type = vorn_get_u16_le(cip + 4 + extra);
    const size_t available = cip_length - (6 + extra);
    const size_t stored = available < *length ? available : *length;
    memcpy(buffer, cip + 6 + extra, stored);
    *length = (uint16_t)stored;
    return VORN_OK;
}

vorn_status vorn_scanner_write_tag_raw(vorn_scanner *scanner, vorn_ipv4 target, const char *tag_name,
                                       uint16_t data_type, const uint8_t *data, uint16_t length, uint32_t timeout_ms)
{
    if (scanner == NULL || tag_name == NULL || (data == NULL && length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    uint8_t request[SCANNER_REQUEST_MAX];
    vorn_buf buf;
    vorn_buf_init(&buf, request, sizeof request);
    vorn_status status = begin_tag_request(&buf, VORN_CIP_WRITE_TAG, tag_name);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, data_type);
    if (status == VORN_OK)
        status = vorn_buf_write_u16_le(&buf, 1); /* element count */
    if (status == VORN_OK)
        status = vorn_buf_write_bytes(&buf, data, length);
    uint8_t reply[SCANNER_RR_MESSAGE_MAX];
    const uint8_t *cip = NULL;
    size_t cip_length = 0;
    if (status == VORN_OK)
        status = tag_exchange(scanner, target, &buf, 4, reply, &cip, &cip_length, timeout_ms);
    return status;
}
