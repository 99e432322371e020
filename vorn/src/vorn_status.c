#include "vorn/status.h"

const char *vorn_status_name(vorn_status status)
{
    switch (status) {
    case VORN_OK: return "success";
    case VORN_ERR_INVALID_ARGUMENT: return "invalid argument";
    case VORN_ERR_NO_MEMORY: return "out of memory";
    case VORN_ERR_TIMEOUT: return "timed out";
    case VORN_ERR_IO: return "socket error";
    case VORN_ERR_PROTOCOL: return "protocol error";
    case VORN_ERR_NOT_FOUND: return "not found";
    case VORN_ERR_BUSY: return "no free slot";
    case VORN_ERR_NOT_SUPPORTED: return "not supported";
    case VORN_ERR_NOT_OPEN: return "connection not open";
    default: return "unknown status";
    }
}
