/* Blocking helpers over the host table's stream entries. */
#ifndef VORN_SOCKET_IO_H
#define VORN_SOCKET_IO_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Closes the socket through the host table, when there is one, and clears the handle. */
void vorn_socket_close_and_clear(vorn_socket *socket);
/* Sends every byte; a hook error is returned as is, a call that sends nothing is -4.
 * The time-out is not used: sends go to a kernel buffer. */
vorn_status vorn_socket_send_all(vorn_socket socket, const uint8_t *bytes, size_t length, uint32_t timeout_ms);
/* Receives exactly length bytes, waiting in 10 ms polls; -3 once timeout_ms has passed without them. */
vorn_status vorn_socket_recv_exact(vorn_socket socket, uint8_t *buffer, size_t length, uint32_t timeout_ms);
/* Receives exactly length bytes by deadline_ms on the host's monotonic clock, waiting in polls of at most
 * slice_ms; pump, when given, runs before each attempt. -3 once the deadline has passed without them. */
vorn_status vorn_socket_recv_until(vorn_socket socket, uint8_t *buffer, size_t length, uint64_t deadline_ms,
                                   uint32_t slice_ms, void (*pump)(void *user), void *pump_user);

#ifdef __cplusplus
}
#endif

#endif
