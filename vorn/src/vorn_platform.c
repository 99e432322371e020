#include "vorn/platform.h"

#include <stddef.h>

static const vorn_platform *g_vorn_platform = NULL;

vorn_status vorn_platform_set(const vorn_platform *table)
{
    if (table == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    g_vorn_platform = table;
    return VORN_OK;
}

const vorn_platform *vorn_platform_get(void)
{
    return g_vorn_platform;
}

uint32_t vorn_ipv4_prefix_mask(uint8_t prefix)
{
    return prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
}
