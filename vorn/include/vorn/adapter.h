/* The target: encapsulation sessions, the adapter's CIP objects and class-1 I/O connections.
 * Everything happens inside vorn_adapter_poll, which the host calls often. */
#ifndef VORN_ADAPTER_H
#define VORN_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/platform.h"
#include "vorn/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_ADAPTER_MAX_SESSIONS 16u
#define VORN_ADAPTER_MAX_CONNECTIONS 8u
#define VORN_ADAPTER_ASSEMBLY_MAX 512u
#define VORN_ADAPTER_SESSION_BUFFER 4096u
#define VORN_ADAPTER_LISTEN_BACKLOG 4

/* A TCP connection that has not registered a session within this time is closed. */
#define VORN_ADAPTER_REGISTER_TIMEOUT_MS 10000u
/* A registered session without an I/O connection and without a request for this long is closed. */
#define VORN_ADAPTER_SESSION_IDLE_MS 60000u
/* The requested packet intervals the adapter accepts; others are refused with 0x01/0x0111. */
#define VORN_ADAPTER_RPI_MIN_US 1000u
#define VORN_ADAPTER_RPI_MAX_US 2500000u
/* Longest consumption time-out of an I/O connection, whatever its RPI and multiplier. */
#define VORN_ADAPTER_WATCHDOG_MAX_MS 10000u
/* Most datagrams each UDP socket delivers per poll. */
#define VORN_ADAPTER_DATAGRAMS_PER_POLL 64u

/* Fixed assembly instances; the driver layer maps configured numbers onto them. */
#define VORN_ASSEMBLY_INPUT 100u
#define VORN_ASSEMBLY_OUTPUT 150u
#define VORN_ASSEMBLY_CONFIG 151u

typedef enum vorn_io_event {
    VORN_IO_CONNECTION_OPENED = 0,  /* a Forward_Open was accepted */
    VORN_IO_CONNECTION_CLOSED = 1,  /* a Forward_Close or the end of its session freed it */
    VORN_IO_CONNECTION_TIMEOUT = 2  /* no O->T datagram within the connection's time-out; it was freed */
} vorn_io_event;

typedef void (*vorn_output_fn)(uint16_t instance, const uint8_t *data, uint16_t length, void *user);
typedef void (*vorn_input_fn)(uint16_t instance, uint8_t *buffer, uint16_t capacity, uint16_t *length, void *user);
typedef void (*vorn_io_event_fn)(vorn_io_event event, void *user);

/* Zero or null fields take the defaults noted beside them. */
typedef struct vorn_adapter_config {
    uint16_t vendor_id;       /* 0: 0xFADA */
    uint16_t device_type;     /* 0: 12 */
    uint16_t product_code;    /* below 2: 1 */
    uint8_t major_revision;   /* below 2: 1 */
    uint8_t minor_revision;
    uint32_t serial_number;   /* 0: 0x564F524E */
    const char *product_name; /* null: "VORN Adapter"; at most 32 bytes used */
    uint8_t mac_address[6];   /* all zero: 02:56:4F:52:4E:01 */
    vorn_ipv4 ip_address;     /* 0: the address the adapter is bound to */
    vorn_ipv4 network_mask;   /* 0: 255.255.255.0 */
    vorn_ipv4 gateway;
    vorn_ipv4 name_server;
    vorn_ipv4 name_server2;
    const char *domain_name;  /* null: empty; at most 48 bytes used */
    const char *host_name;    /* null: empty; at most 64 bytes used */
    uint16_t input_size;      /* bytes of input assembly 100; 0: 72 */
    uint16_t output_size;     /* bytes of output assembly 150; 0: 40 */
    uint16_t config_size;     /* bytes of configuration assembly 151 */
    uint8_t output_run_idle;  /* 1 when O->T I/O data carry the run/idle header */
    uint8_t input_run_idle;   /* 1 when T->O I/O data carry the run/idle header */
    vorn_output_fn on_output;
    vorn_input_fn on_input;
    vorn_io_event_fn on_io_event;
    void *user;
} vorn_adapter_config;

typedef struct vorn_adapter vorn_adapter;

/* Copies the configuration (texts included); -1 for null arguments or a size above 512. */
vorn_status vorn_adapter_create(const vorn_adapter_config *config, vorn_adapter **out);
/* Opens the TCP listener on port 44818 and UDP sockets on 44818 and 2222 at the address. */
vorn_status vorn_adapter_start(vorn_adapter *adapter, vorn_ipv4 address);
/* One pass: explicit UDP, one accept, every session, every I/O connection. */
vorn_status vorn_adapter_poll(vorn_adapter *adapter);
/* Closes every socket and frees the adapter; null allowed. */
void vorn_adapter_destroy(vorn_adapter *adapter);
/* Copies min(input size, capacity) bytes of the input assembly; returns the count. */
size_t vorn_adapter_get_input_assembly(const vorn_adapter *adapter, uint8_t *buffer, size_t capacity);
/* Replaces the front of the output assembly without calling on_output. */
vorn_status vorn_adapter_set_output_assembly(vorn_adapter *adapter, const uint8_t *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
