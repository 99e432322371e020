/* Outside traffic from fuzz input through a whole adapter poll loop. */
#ifndef VORN_FUZZ_ADAPTER_TRAFFIC_H
#define VORN_FUZZ_ADAPTER_TRAFFIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates an adapter on a scripted host, feeds it the records of the input, and destroys it. */
void fuzz_adapter_traffic(const uint8_t *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
