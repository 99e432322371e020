/* libFuzzer target for the decoders of outside input: the encapsulation header, CPF items,
 * SendRRData replies, class-1 datagrams, the adapter's CIP request handling, and the adapter's
 * whole poll loop over TCP and UDP traffic read from the same input. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "vorn/cip.h"
#include "vorn/cpf.h"
#include "vorn/encap.h"
#include "fuzz_adapter_traffic.h"
#include "vorn_adapter_internal.h"

static uint64_t fuzz_clock_ms;

static uint64_t fuzz_monotonic_ms(void)
{
    return ++fuzz_clock_ms;
}

static vorn_platform fuzz_table;

static void parse_everything(const uint8_t *data, size_t size)
{
    vorn_reader reader = {data, size, 0};
    vorn_encap_header header;
    vorn_encap_parse_header(&reader, &header);
    vorn_cpf cpf;
    vorn_cpf_parse(data, size, &cpf);
    const uint8_t *item = NULL;
    size_t item_length = 0;
    uint8_t general = 0;
    vorn_cip_parse_rr_cip(data, size, &item, &item_length);
    vorn_cip_parse_get_attr_single(data, size, &item, &item_length, &general);
    vorn_io_datagram datagram;
    vorn_io_datagram_parse(data, size, 40, 0, &datagram);
    vorn_io_datagram_parse(data, size, 40, 1, &datagram);
}

static void serve_as_adapter(const uint8_t *data, size_t size)
{
    static vorn_adapter *adapter;
    if (adapter == NULL) {
        fuzz_table.monotonic_ms = fuzz_monotonic_ms;
        vorn_platform_set(&fuzz_table);
        vorn_adapter_config config = {0};
        config.config_size = 16;
        if (vorn_adapter_create(&config, &adapter) != VORN_OK)
            abort();
    }
    if (size == 0)
        return;
    uint8_t reply_bytes[ADAPTER_RR_REPLY_MAX];
    vorn_buf reply;
    vorn_buf_init(&reply, reply_bytes, sizeof reply_bytes);
    adapter_serve_cip(adapter, &adapter->sessions[0], data, size, &reply);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Exactly sized copy, so any read past the end is caught. */
    uint8_t *copy = malloc(size > 0 ? size : 1);
    if (copy == NULL)
        return 0;
    for (size_t i = 0; i < size; ++i)
        copy[i] = data[i];
    parse_everything(copy, size);
    serve_as_adapter(copy, size);
    fuzz_adapter_traffic(copy, size);
    free(copy);
    return 0;
}
