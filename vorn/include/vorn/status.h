/* Result of every vorn call. */
#ifndef VORN_STATUS_H
#define VORN_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t vorn_status;

enum {
    VORN_OK = 0,
    VORN_ERR_INVALID_ARGUMENT = -1, /* missing pointer, index or size out of range, unencodable tag name */
    VORN_ERR_NO_MEMORY = -2,
    VORN_ERR_TIMEOUT = -3,          /* the deadline passed before the expected bytes arrived */
    VORN_ERR_IO = -4,               /* socket call failed, peer closed, or a send made no progress */
    VORN_ERR_PROTOCOL = -5,         /* message does not fit, truncated or malformed reply, CIP error status */
    VORN_ERR_NOT_FOUND = -6,        /* no local interface in the requested subnet */
    VORN_ERR_BUSY = -7,             /* every session or implicit-connection slot is in use */
    VORN_ERR_NOT_SUPPORTED = -8,    /* the host cannot answer the query */
    VORN_ERR_NOT_OPEN = -9          /* the implicit connection index is not open */
};

/* A short English name of a status, for log lines; never null. */
const char *vorn_status_name(vorn_status status);

#ifdef __cplusplus
}
#endif

#endif
