/* The table of host functions: the only way the stack reaches the operating system. */
#ifndef VORN_PLATFORM_H
#define VORN_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* IPv4 address whose four bytes in memory are the octets in network order. */
typedef uint32_t vorn_ipv4;

/* The network mask of a prefix length, in host order: none for /0, all ones from /32 on. */
uint32_t vorn_ipv4_prefix_mask(uint8_t prefix);

typedef struct vorn_sockaddr {
    vorn_ipv4 address;
    uint16_t port; /* host order */
} vorn_sockaddr;

/* Opaque socket handle owned by the host. */
typedef struct vorn_socket_record *vorn_socket;
/* Opaque mutex handle owned by the host. */
typedef struct vorn_mutex_record *vorn_mutex;

#define VORN_SOCKET_TCP 0
#define VORN_SOCKET_UDP 1

typedef struct vorn_interface_config {
    vorn_ipv4 ip_address;
    vorn_ipv4 network_mask;
    vorn_ipv4 gateway;
    vorn_ipv4 name_server;
    vorn_ipv4 name_server2;
    uint8_t mac_address[6];
} vorn_interface_config;

/* Log levels handed to the log entry. */
#define VORN_LOG_ERROR 1
#define VORN_LOG_WARNING 2
#define VORN_LOG_INFO 3

/* Entry order is part of the contract; get_local_ip_for_subnet and log may be null. */
typedef struct vorn_platform {
    uint64_t (*monotonic_ms)(void);
    void (*sleep_ms)(uint32_t ms);
    vorn_status (*mutex_create)(vorn_mutex *out);
    void (*mutex_destroy)(vorn_mutex mutex);
    void (*mutex_lock)(vorn_mutex mutex);
    void (*mutex_unlock)(vorn_mutex mutex);
    vorn_status (*socket_create)(int kind, vorn_socket *out);
    vorn_status (*socket_close)(vorn_socket socket);
    vorn_status (*socket_bind)(vorn_socket socket, vorn_sockaddr address);
    vorn_status (*socket_listen)(vorn_socket socket, int backlog);
    vorn_status (*socket_accept)(vorn_socket listener, vorn_socket *out, vorn_sockaddr *peer);
    vorn_status (*socket_connect)(vorn_socket socket, vorn_sockaddr address);
    vorn_status (*socket_set_nonblocking)(vorn_socket socket, int on);
    vorn_status (*socket_set_broadcast)(vorn_socket socket, int on);
    vorn_status (*socket_send)(vorn_socket socket, const uint8_t *bytes, size_t length, size_t *sent);
    vorn_status (*socket_recv)(vorn_socket socket, uint8_t *buffer, size_t capacity, size_t *received);
    vorn_status (*socket_sendto)(vorn_socket socket, const uint8_t *bytes, size_t length,
                                 vorn_sockaddr address, size_t *sent);
    vorn_status (*socket_recvfrom)(vorn_socket socket, uint8_t *buffer, size_t capacity,
                                   vorn_sockaddr *source, size_t *received);
    vorn_status (*poll)(const vorn_socket *read_sockets, size_t read_count,
                        const vorn_socket *write_sockets, size_t write_count, uint32_t timeout_ms);
    int (*socket_fd)(vorn_socket socket);
    vorn_status (*get_local_ip_for_subnet)(vorn_ipv4 subnet, uint8_t prefix, vorn_ipv4 *out);
    void (*log)(int level, const char *tag, const char *text);
} vorn_platform;

/* Registers the table in use; the table is not copied and must outlive every use of the stack. */
vorn_status vorn_platform_set(const vorn_platform *table);
/* The registered table, null before registration. */
const vorn_platform *vorn_platform_get(void);

/* The POSIX host table (Linux). */
const vorn_platform *vorn_platform_host_table(void);
/* Registers the POSIX host table. */
vorn_status vorn_platform_host_init(void);
/* MAC address of the interface that holds the address; -6 when no interface holds it. */
vorn_status vorn_platform_host_get_mac_for_ip(vorn_ipv4 address, uint8_t mac[6]);
/* Address, mask and MAC of the interface that holds the address; gateway and name servers are 0. */
vorn_status vorn_platform_host_get_interface_config_for_ip(vorn_ipv4 address, vorn_interface_config *config);

/* Most pollfd entries one host poll watches. */
#define VORN_HOST_POLL_MAX_SOCKETS 32

#ifdef __cplusplus
}
#endif

#endif
