/* POSIX host table over BSD sockets, poll, getifaddrs, clock_gettime and pthreads. */
#define _GNU_SOURCE
#include "vorn/platform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct vorn_socket_record {
    int32_t fd;
    int32_t kind;
};

struct vorn_mutex_record {
    pthread_mutex_t mutex;
};

static struct sockaddr_in to_os_address(vorn_sockaddr address)
{
    struct sockaddr_in os;
    memset(&os, 0, sizeof os);
    os.sin_family = AF_INET;
    os.sin_port = htons(address.port);
    memcpy(&os.sin_addr.s_addr, &address.address, 4);
    return os;
}

static void from_os_address(const struct sockaddr_in *os, vorn_sockaddr *address)
{
    memcpy(&address->address, &os->sin_addr.s_addr, 4);
    address->port = ntohs(os->sin_port);
}

static uint64_t host_monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

static void host_sleep_ms(uint32_t ms)
{
    usleep((useconds_t)ms * 1000u);
}

static vorn_status host_mutex_create(vorn_mutex *out)
{
    if (out == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    struct vorn_mutex_record *record = calloc(1, sizeof *record);
    if (record == NULL)
        return VORN_ERR_NO_MEMORY;
    if (pthread_mutex_init(&record->mutex, NULL) != 0) {
        free(record);
        return VORN_ERR_NO_MEMORY;
    }
    *out = record;
    return VORN_OK;
}

static void host_mutex_destroy(vorn_mutex mutex)
{
    if (mutex == NULL)
        return;
    pthread_mutex_destroy(&mutex->mutex);
    free(mutex);
}

static void host_mutex_lock(vorn_mutex mutex)
{
    pthread_mutex_lock(&mutex->mutex);
}

static void host_mutex_unlock(vorn_mutex mutex)
{
    pthread_mutex_unlock(&mutex->mutex);
}

static vorn_status host_socket_create(int kind, vorn_socket *out)
{
    if (out == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    struct vorn_socket_record *record = calloc(1, sizeof *record);
    if (record == NULL)
        return VORN_ERR_NO_MEMORY;
    record->kind = kind == VORN_SOCKET_TCP ? VORN_SOCKET_TCP : VORN_SOCKET_UDP;
    record->fd = socket(AF_INET, (record->kind == VORN_SOCKET_TCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (record->fd < 0) {
        free(record);
        return VORN_ERR_IO;
    }
    *out = record;
    return VORN_OK;
}

static vorn_status host_socket_close(vorn_socket socket)
{
    if (socket == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    close(socket->fd);
    free(socket);
    return VORN_OK;
}

/* SO_REUSEADDR first: connections a stopped adapter closed linger in TIME_WAIT on its port, and
 * without it a new adapter could not bind that port for about a minute. */
static vorn_status host_socket_bind(vorn_socket socket, vorn_sockaddr address)
{
    const int32_t reuse = 1;
    struct sockaddr_in os = to_os_address(address);
    if (setsockopt(socket->fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0)
        return VORN_ERR_IO;
    return bind(socket->fd, (const struct sockaddr *)&os, sizeof os) < 0 ? VORN_ERR_IO : VORN_OK;
}

static vorn_status host_socket_listen(vorn_socket socket, int backlog)
{
    return listen(socket->fd, backlog) < 0 ? VORN_ERR_IO : VORN_OK;
}

static vorn_status host_socket_accept(vorn_socket listener, vorn_socket *out, vorn_sockaddr *peer)
{
    if (listener == NULL || out == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    struct sockaddr_in os;
    socklen_t os_length = sizeof os;
    int fd = accept4(listener->fd, (struct sockaddr *)&os, &os_length, SOCK_CLOEXEC);
    if (fd < 0)
        return VORN_ERR_IO;
    struct vorn_socket_record *record = calloc(1, sizeof *record);
    if (record == NULL) {
        close(fd);
        return VORN_ERR_NO_MEMORY;
    }
    record->fd = fd;
    record->kind = VORN_SOCKET_TCP;
    if (peer != NULL)
        from_os_address(&os, peer);
    *out = record;
    return VORN_OK;
}

static vorn_status host_socket_connect(vorn_socket socket, vorn_sockaddr address)
{
    struct sockaddr_in os = to_os_address(address);
    return connect(socket->fd, (const struct sockaddr *)&os, sizeof os) < 0 ? VORN_ERR_IO : VORN_OK;
}

static vorn_status host_socket_set_nonblocking(vorn_socket socket, int on)
{
    int flags = fcntl(socket->fd, F_GETFL, 0);
    if (flags < 0)
        return VORN_ERR_IO;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket->fd, F_SETFL, flags) < 0 ? VORN_ERR_IO : VORN_OK;
}

static vorn_status host_socket_set_broadcast(vorn_socket socket, int on)
{
    if (socket == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    int32_t flag = on ? 1 : 0;
    return setsockopt(socket->fd, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag) < 0 ? VORN_ERR_IO : VORN_OK;
}

/* MSG_NOSIGNAL: a peer that resets the stream must not kill the process with SIGPIPE. */
static vorn_status host_socket_send(vorn_socket socket, const uint8_t *bytes, size_t length, size_t *sent)
{
    ssize_t count = send(socket->fd, bytes, length, MSG_NOSIGNAL);
    if (count < 0)
        return VORN_ERR_IO;
    if (sent != NULL)
        *sent = (size_t)count;
    return VORN_OK;
}

static vorn_status host_socket_recv(vorn_socket socket, uint8_t *buffer, size_t capacity, size_t *received)
{
    if (received != NULL)
        *received = 0;
    ssize_t count = recv(socket->fd, buffer, capacity, 0);
    if (count < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? VORN_OK : VORN_ERR_IO;
    if (count == 0)
        return VORN_ERR_IO; /* end of stream */
    if (received != NULL)
        *received = (size_t)count;
    return VORN_OK;
}

static vorn_status host_socket_sendto(vorn_socket socket, const uint8_t *bytes, size_t length,
                                      vorn_sockaddr address, size_t *sent)
{
    struct sockaddr_in os = to_os_address(address);
    ssize_t count = sendto(socket->fd, bytes, length, MSG_NOSIGNAL, (const struct sockaddr *)&os, sizeof os);
    if (count < 0)
        return VORN_ERR_IO;
    if (sent != NULL)
        *sent = (size_t)count;
    return VORN_OK;
}

static vorn_status host_socket_recvfrom(vorn_socket socket, uint8_t *buffer, size_t capacity,
                                        vorn_sockaddr *source, size_t *received)
{
    if (received != NULL)
        *received = 0;
    struct sockaddr_in os;
    socklen_t os_length = sizeof os;
    memset(&os, 0, sizeof os);
    ssize_t count = recvfrom(socket->fd, buffer, capacity, 0, (struct sockaddr *)&os, &os_length);
    if (count < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? VORN_OK : VORN_ERR_IO;
    if (source != NULL)
        from_os_address(&os, source);
    if (received != NULL)
        *received = (size_t)count;
    return VORN_OK;
}

static vorn_status host_poll(const vorn_socket *read_sockets, size_t read_count,
                             const vorn_socket *write_sockets, size_t write_count, uint32_t timeout_ms)
{
    struct pollfd entries[VORN_HOST_POLL_MAX_SOCKETS];
    nfds_t used = 0;
    for (size_t i = 0; read_sockets != NULL && i < read_count && used < VORN_HOST_POLL_MAX_SOCKETS; ++i) {
        if (read_sockets[i] == NULL)
            continue;
        entries[used].fd = read_sockets[i]->fd;
        entries[used].events = POLLIN;
        entries[used].revents = 0;
        ++used;
    }
    for (size_t i = 0; write_sockets != NULL && i < write_count && used < VORN_HOST_POLL_MAX_SOCKETS; ++i) {
        if (write_sockets[i] == NULL)
            continue;
        entries[used].fd = write_sockets[i]->fd;
        entries[used].events = POLLOUT;
        entries[used].revents = 0;
        ++used;
    }
    int ready = poll(entries, used, (int)(timeout_ms > INT32_MAX ? INT32_MAX : timeout_ms));
    if (ready == 0)
        return VORN_ERR_TIMEOUT;
    return ready < 0 ? VORN_ERR_IO : VORN_OK;
}

static int host_socket_fd(vorn_socket socket)
{
    return socket == NULL ? -1 : socket->fd;
}

static vorn_status host_get_local_ip_for_subnet(vorn_ipv4 subnet, uint8_t prefix, vorn_ipv4 *out)
{
    if (out == NULL || prefix < 1 || prefix > 32)
        return VORN_ERR_INVALID_ARGUMENT;
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0)
        return VORN_ERR_IO;
    const uint32_t mask = vorn_ipv4_prefix_mask(prefix);
    const uint32_t wanted = ntohl(subnet) & mask;
    vorn_status status = VORN_ERR_NOT_FOUND;
    for (const struct ifaddrs *entry = list; entry != NULL; entry = entry->ifa_next) {
        if (entry->ifa_addr == NULL || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const struct sockaddr_in *os = (const struct sockaddr_in *)entry->ifa_addr;
        const uint32_t candidate = ntohl(os->sin_addr.s_addr);
        if (candidate != 0 && (candidate & mask) == wanted) {
            memcpy(out, &os->sin_addr.s_addr, 4);
            status = VORN_OK;
            break;
        }
    }
    freeifaddrs(list);
    return status;
}

static void host_log(int level, const char *tag, const char *text)
{
    (void)level;
    fprintf(stderr, "[%s] %s\n", tag != NULL ? tag : "vorn", text != NULL ? text : "");
}

static const vorn_platform g_host_platform = {
    host_monotonic_ms,
    host_sleep_ms,
    host_mutex_create,
    host_mutex_destroy,
    host_mutex_lock,
    host_mutex_unlock,
    host_socket_create,
    host_socket_close,
    host_socket_bind,
    host_socket_listen,
    host_socket_accept,
    host_socket_connect,
    host_socket_set_nonblocking,
    host_socket_set_broadcast,
    host_socket_send,
    host_socket_recv,
    host_socket_sendto,
    host_socket_recvfrom,
    host_poll,
    host_socket_fd,
    host_get_local_ip_for_subnet,
    host_log,
};

const vorn_platform *vorn_platform_host_table(void)
{
    return &g_host_platform;
}

vorn_status vorn_platform_host_init(void)
{
    return vorn_platform_set(&g_host_platform);
}
