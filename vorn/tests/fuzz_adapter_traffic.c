/* Drives an adapter through vorn_adapter_poll with outside traffic taken from fuzz input, over a
 * host table whose sockets deliver that traffic: the accepted TCP connection receives stream
 * bytes, the two UDP sockets receive datagrams, and everything the adapter sends is dropped.
 *
 * The input is a series of records: kind (1 byte), length (u16, little-endian), that many bytes.
 * Kinds: 0 TCP bytes, 1 a datagram on UDP 44818, 2 a datagram on UDP 2222, 3 the clock moves on
 * by 50 ms times the first byte (at least 1). Each record is followed by one poll; at the end the
 * peer closes the stream, a last poll runs and the adapter is destroyed. */
#include "fuzz_adapter_traffic.h"

#include <stdlib.h>
#include <string.h>

#include "vorn/adapter.h"
#include "vorn/encap.h"

#define FUZZ_SOCKETS_MAX 8u
#define FUZZ_CLOCK_STEP_MS 50u
#define FUZZ_RECORD_HEADER 3u

enum { RECORD_TCP, RECORD_EXPLICIT_UDP, RECORD_IMPLICIT_UDP, RECORD_CLOCK };

typedef struct fuzz_socket {
    int in_use;
    int kind;
    uint16_t port;
    int listening;
    int accepted_once;    /* a listener hands out one connection */
    int peer_closed;      /* a stream reports its end once its bytes are read */
    const uint8_t *pending;
    size_t pending_length;
} fuzz_socket;

static fuzz_socket g_sockets[FUZZ_SOCKETS_MAX];
static uint64_t g_now_ms;
static const vorn_sockaddr k_peer = {0x0900000Au, VORN_IO_UDP_PORT}; /* 10.0.0.9 */

static fuzz_socket *record_of(vorn_socket socket)
{
    return (fuzz_socket *)(void *)socket;
}

static uint64_t fuzz_monotonic_ms(void)
{
    return g_now_ms;
}

static vorn_status fuzz_socket_create(int kind, vorn_socket *out)
{
    for (size_t i = 0; i < FUZZ_SOCKETS_MAX; ++i) {
        if (g_sockets[i].in_use)
            continue;
        memset(&g_sockets[i], 0, sizeof g_sockets[i]);
        g_sockets[i].in_use = 1;
        g_sockets[i].kind = kind;
        *out = (vorn_socket)(void *)&g_sockets[i];
        return VORN_OK;
    }
    return VORN_ERR_NO_MEMORY;
}

static vorn_status fuzz_socket_close(vorn_socket socket)
{
    if (socket == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    record_of(socket)->in_use = 0;
    return VORN_OK;
}

static vorn_status fuzz_socket_bind(vorn_socket socket, vorn_sockaddr address)
{
    record_of(socket)->port = address.port;
    return VORN_OK;
}

static vorn_status fuzz_socket_listen(vorn_socket socket, int backlog)
{
    (void)backlog;
    record_of(socket)->listening = 1;
    return VORN_OK;
}

static vorn_status fuzz_socket_accept(vorn_socket listener, vorn_socket *out, vorn_sockaddr *peer)
{
    if (record_of(listener)->accepted_once || fuzz_socket_create(VORN_SOCKET_TCP, out) != VORN_OK)
        return VORN_ERR_IO;
    record_of(listener)->accepted_once = 1;
    if (peer != NULL)
        *peer = k_peer;
    return VORN_OK;
}

static vorn_status fuzz_socket_set_nonblocking(vorn_socket socket, int on)
{
    (void)socket;
    (void)on;
    return VORN_OK;
}

static vorn_status fuzz_socket_send(vorn_socket socket, const uint8_t *bytes, size_t length, size_t *sent)
{
    (void)socket;
    (void)bytes;
    if (sent != NULL)
        *sent = length;
    return VORN_OK;
}

static size_t take_pending(fuzz_socket *record, uint8_t *buffer, size_t capacity)
{
    const size_t count = record->pending_length < capacity ? record->pending_length : capacity;
    if (count == 0)
        return 0;
    memcpy(buffer, record->pending, count);
    record->pending += count;
    record->pending_length -= count;
    return count;
}

static vorn_status fuzz_socket_recv(vorn_socket socket, uint8_t *buffer, size_t capacity, size_t *received)
{
    fuzz_socket *record = record_of(socket);
    *received = take_pending(record, buffer, capacity);
    return *received == 0 && record->peer_closed ? VORN_ERR_IO : VORN_OK;
}

static vorn_status fuzz_socket_sendto(vorn_socket socket, const uint8_t *bytes, size_t length, vorn_sockaddr address,
                                      size_t *sent)
{
    (void)address;
    return fuzz_socket_send(socket, bytes, length, sent);
}

/* A waiting datagram is delivered whole (cut to the capacity, as the kernel does) and once. */
static vorn_status fuzz_socket_recvfrom(vorn_socket socket, uint8_t *buffer, size_t capacity, vorn_sockaddr *source,
                                        size_t *received)
{
    fuzz_socket *record = record_of(socket);
    *received = take_pending(record, buffer, capacity);
    record->pending_length = 0;
    if (source != NULL)
        *source = k_peer;
    return VORN_OK;
}

static const vorn_platform k_fuzz_host = {
    .monotonic_ms = fuzz_monotonic_ms,
    .socket_create = fuzz_socket_create,
    .socket_close = fuzz_socket_close,
    .socket_bind = fuzz_socket_bind,
    .socket_listen = fuzz_socket_listen,
    .socket_accept = fuzz_socket_accept,
    .socket_set_nonblocking = fuzz_socket_set_nonblocking,
    .socket_send = fuzz_socket_send,
    .socket_recv = fuzz_socket_recv,
    .socket_sendto = fuzz_socket_sendto,
    .socket_recvfrom = fuzz_socket_recvfrom,
};

static fuzz_socket *socket_on(int kind, uint16_t port, int listening)
{
    for (size_t i = 0; i < FUZZ_SOCKETS_MAX; ++i)
        if (g_sockets[i].in_use && g_sockets[i].kind == kind && g_sockets[i].port == port &&
            g_sockets[i].listening == listening)
            return &g_sockets[i];
    return NULL;
}

static void deliver(fuzz_socket *target, const uint8_t *bytes, size_t length)
{
    if (target == NULL)
        return;
    target->pending = bytes;
    target->pending_length = length;
}

void fuzz_adapter_traffic(const uint8_t *data, size_t size)
{
    const vorn_platform *previous = vorn_platform_get();
    memset(g_sockets, 0, sizeof g_sockets);
    g_now_ms = 1000;
    vorn_platform_set(&k_fuzz_host);
    vorn_adapter_config config = {0};
    config.input_size = 8;
    config.output_size = 4;
    config.config_size = 16;
    vorn_adapter *adapter = NULL;
    if (vorn_adapter_create(&config, &adapter) != VORN_OK || vorn_adapter_start(adapter, 0x0100000Au) != VORN_OK)
        abort();
    vorn_adapter_poll(adapter); /* accepts the one TCP connection */
    fuzz_socket *stream = socket_on(VORN_SOCKET_TCP, 0, 0);
    size_t offset = 0;
    while (size - offset >= FUZZ_RECORD_HEADER) {
        const uint8_t kind = data[offset];
        size_t length = (size_t)data[offset + 1] | (size_t)data[offset + 2] << 8;
        offset += FUZZ_RECORD_HEADER;
        if (length > size - offset)
            length = size - offset;
        const uint8_t *bytes = data + offset;
        offset += length;
        switch (kind % 4) {
        case RECORD_TCP: deliver(stream, bytes, length); break;
        case RECORD_EXPLICIT_UDP: deliver(socket_on(VORN_SOCKET_UDP, VORN_ENCAP_TCP_PORT, 0), bytes, length); break;
        case RECORD_IMPLICIT_UDP: deliver(socket_on(VORN_SOCKET_UDP, VORN_IO_UDP_PORT, 0), bytes, length); break;
        default: g_now_ms += FUZZ_CLOCK_STEP_MS * (length > 0 && bytes[0] > 0 ? bytes[0] : 1u); break;
        }
        vorn_adapter_poll(adapter);
        ++g_now_ms;
    }
    if (stream != NULL && stream->in_use)
        stream->peer_closed = 1;
    vorn_adapter_poll(adapter);
    vorn_adapter_destroy(adapter);
    vorn_platform_set(previous);
}
