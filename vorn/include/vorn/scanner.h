/* The originator: explicit assembly and tag access, discovery and class-1 implicit I/O.
 * Every call runs on the caller's thread; implicit I/O advances only in vorn_scanner_poll. */
#ifndef VORN_SCANNER_H
#define VORN_SCANNER_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/platform.h"
#include "vorn/status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_SCANNER_MAX_SESSIONS 16u
#define VORN_SCANNER_MAX_IMPLICIT 8u
#define VORN_SCANNER_DEFAULT_RPI_MS 50u
/* A sweep sends one datagram per host address; larger subnets are refused. */
#define VORN_DISCOVER_MAX_SWEEP_HOSTS 1024u
#define VORN_PRODUCT_NAME_MAX 32u

typedef struct vorn_scanner vorn_scanner;

typedef void (*vorn_pump_fn)(void *user);
typedef void (*vorn_implicit_data_fn)(vorn_ipv4 source, uint16_t to_point, const uint8_t *data, uint16_t length,
                                      void *user);

typedef struct vorn_implicit_params {
    vorn_ipv4 target;
    uint16_t ot_point;   /* the target's consumed assembly */
    uint16_t to_point;   /* the target's produced assembly */
    uint16_t ot_size;    /* application data bytes, scanner to target */
    uint16_t to_size;    /* application data bytes, target to scanner */
    uint8_t ot_run_idle; /* 1 when that direction carries the 32-bit run/idle header */
    uint8_t to_run_idle;
    uint32_t rpi_ms;     /* 0 means 50 */
    vorn_implicit_data_fn on_data;
    void *user;
} vorn_implicit_params;

typedef struct vorn_discovered_device {
    vorn_ipv4 address;
    uint16_t vendor_id;
    uint16_t device_type;
    uint16_t product_code;
    uint8_t major_revision;
    uint8_t minor_revision;
    uint16_t status;
    uint32_t serial_number;
    char product_name[VORN_PRODUCT_NAME_MAX + 1];
    uint32_t response_ms;
} vorn_discovered_device;

typedef void (*vorn_device_fn)(const vorn_discovered_device *device, void *user);

typedef struct vorn_discover_options {
    vorn_ipv4 subnet;
    uint8_t prefix;          /* 1 to 32 */
    uint32_t timeout_ms;
    uint8_t sweep;           /* 1: also send to every host address */
    vorn_ipv4 local_address; /* 0: the local interface in the subnet */
    vorn_device_fn on_device;
    void *user;
} vorn_discover_options;

typedef struct vorn_assembly_info {
    uint16_t instance;
    uint16_t size;
} vorn_assembly_info;

typedef void (*vorn_assembly_fn)(vorn_ipv4 target, const vorn_assembly_info *assembly, void *user);

typedef struct vorn_assembly_discover_options {
    uint32_t timeout_ms;
    uint16_t first_instance; /* both 0: try the common instances */
    uint16_t last_instance;
    vorn_assembly_fn on_assembly;
    void *user;
} vorn_assembly_discover_options;

vorn_status vorn_scanner_create(vorn_scanner **out);
/* Closes every socket and frees the object; null allowed. */
void vorn_scanner_destroy(vorn_scanner *scanner);
/* The pump runs before every receive attempt of an explicit exchange. */
void vorn_scanner_set_pump(vorn_scanner *scanner, vorn_pump_fn pump, void *user);

vorn_status vorn_scanner_read_assembly(vorn_scanner *scanner, vorn_ipv4 target, uint16_t instance, uint8_t *buffer,
                                       uint16_t *length, uint32_t timeout_ms);
vorn_status vorn_scanner_write_assembly(vorn_scanner *scanner, vorn_ipv4 target, uint16_t instance,
                                        const uint8_t *data, uint16_t length, uint32_t timeout_ms);
vorn_status vorn_scanner_read_tag_raw(vorn_scanner *scanner, vorn_ipv4 target, const char *tag_name,
                                      uint16_t *data_type, uint8_t *buffer, uint16_t *length, uint32_t timeout_ms);
vorn_status vorn_scanner_write_tag_raw(vorn_scanner *scanner, vorn_ipv4 target, const char *tag_name,
                                       uint16_t data_type, const uint8_t *data, uint16_t length, uint32_t timeout_ms);

/* Number of assemblies found (0 on any argument or session failure). */
int vorn_scanner_discover_assemblies(vorn_scanner *scanner, vorn_ipv4 target,
                                     const vorn_assembly_discover_options *options, vorn_assembly_info *results,
                                     int max_results);
int vorn_scanner_device_supports_assembly_discover(const vorn_discovered_device *device);
/* Number of devices found (0 on failure), or VORN_ERR_INVALID_ARGUMENT when a sweep was asked
 * over more than VORN_DISCOVER_MAX_SWEEP_HOSTS host addresses. */
int vorn_scanner_discover(vorn_scanner *scanner, const vorn_discover_options *options,
                          vorn_discovered_device *records, int max_records);

vorn_status vorn_scanner_implicit_open(vorn_scanner *scanner, const vorn_implicit_params *params, int *index);
vorn_status vorn_scanner_implicit_write_ot(vorn_scanner *scanner, int index, const uint8_t *data, uint16_t length);
/* Sends a Forward_Close and an UnRegisterSession without waiting, then closes the slot. */
vorn_status vorn_scanner_implicit_close(vorn_scanner *scanner, int index);
/* One pass of implicit I/O: due output datagrams, at most one input datagram per connection,
 * and the receive watchdog. */
vorn_status vorn_scanner_poll(vorn_scanner *scanner);

#ifdef __cplusplus
}
#endif

#endif
