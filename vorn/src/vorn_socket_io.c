#include "vorn/socket_io.h"

#define RECV_EXACT_POLL_MS 10u

void vorn_socket_close_and_clear(vorn_socket *socket)
{
    if (*socket != NULL)
        vorn_platform_get()->socket_close(*socket);
    *socket = NULL;
}

vorn_status vorn_socket_send_all(vorn_socket socket, const uint8_t *bytes, size_t length, uint32_t timeout_ms)
{
    (void)timeout_ms;
    const vorn_platform *host = vorn_platform_get();
    if (host == NULL || socket == NULL || (bytes == NULL && length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    size_t done = 0;
    while (done < length) {
        size_t sent = 0;
        vorn_status status = host->socket_send(socket, bytes + done, length - done, &sent);
        if (status != VORN_OK)
            return status;
        if (sent == 0)
            return VORN_ERR_IO;
        done += sent;
    }
    return VORN_OK;
}

vorn_status vorn_socket_recv_exact(vorn_socket socket, uint8_t *buffer, size_t length, uint32_t timeout_ms)
{
    const vorn_platform *host = vorn_platform_get();
    if (host == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    return vorn_socket_recv_until(socket, buffer, length, host->monotonic_ms() + timeout_ms, RECV_EXACT_POLL_MS,
                                  NULL, NULL);
}

vorn_status vorn_socket_recv_until(vorn_socket socket, uint8_t *buffer, size_t length, uint64_t deadline_ms,
                                   uint32_t slice_ms, void (*pump)(void *user), void *pump_user)
{
    const vorn_platform *host = vorn_platform_get();
    if (host == NULL || socket == NULL || (buffer == NULL && length > 0))
        return VORN_ERR_INVALID_ARGUMENT;
    size_t done = 0;
    while (done < length) {
        if (pump != NULL)
            pump(pump_user);
        size_t received = 0;
        vorn_status status = host->socket_recv(socket, buffer + done, length - done, &received);
        if (status != VORN_OK)
            return status;
        if (received > 0) {
            done += received;
            continue;
        }
        const uint64_t now = host->monotonic_ms();
        if (now >= deadline_ms)
            return VORN_ERR_TIMEOUT;
        const uint64_t remaining = deadline_ms - now;
        status = host->poll(&socket, 1, NULL, 0, (uint32_t)(remaining < slice_ms ? remaining : slice_ms));
        if (status != VORN_OK && status != VORN_ERR_TIMEOUT)
            return status;
    }
    return VORN_OK;
}
