/* Device discovery by ListIdentity and assembly discovery by Get_Attribute_Single probes. */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "vorn/buf.h"
#include "vorn/cip.h"
#include "vorn/encap.h"
#include "vorn_scanner_internal.h"

#define DISCOVER_DATAGRAM_MAX 512u
#define DISCOVER_IDLE_SLEEP_MS 5u
#define ASSEMBLY_SESSION_MIN_TIMEOUT_MS 1000u
#define ASSEMBLY_MAX_INSTANCE_LIMIT 999u
#define ASSEMBLY_SCAN_LIMIT 256u

/* Offsets inside a ListIdentity reply. */
enum {
    ID_ITEM_COUNT = 24,
    ID_ITEM_TYPE = 26,
    ID_ITEM_LENGTH = 28,
    ID_ITEM_DATA = 30,
    ID_VENDOR = 48,
    ID_DEVICE_TYPE = 50,
    ID_PRODUCT_CODE = 52,
    ID_MAJOR = 54,
    ID_MINOR = 55,
    ID_STATUS = 56,
    ID_SERIAL = 58,
    ID_NAME_LENGTH = 62,
    ID_NAME = 63,
    ID_MIN_REPLY = 26,
    ID_MIN_ITEM_LENGTH = 24,
    ID_NAME_ITEM_LENGTH = 32
};

static const uint16_t k_common[] = {100, 101, 102, 150, 151, 152, 20, 21, 22, 1, 2, 3, 4, 5};
static const uint16_t k_range_first[] = {100, 150, 151, 152, 153, 154};

static vorn_ipv4 to_ipv4(uint32_t host_order)
{
    return htonl(host_order);
}

/* Parses one ListIdentity reply into a record; false when it is not one. */
static bool parse_identity(const uint8_t *bytes, size_t length, vorn_discovered_device *device)
{
    if (length < ID_MIN_REPLY || vorn_get_u16_le(bytes) != VORN_ENCAP_LIST_IDENTITY)
        return false;
    const uint16_t header_length = vorn_get_u16_le(bytes + 2);
    if (header_length < 2 || VORN_ENCAP_HEADER_SIZE + (size_t)header_length > length || length < ID_ITEM_DATA)
        return false;
    if (vorn_get_u16_le(bytes + ID_ITEM_COUNT) == 0 || vorn_get_u16_le(bytes + ID_ITEM_TYPE) != VORN_CPF_ITEM_IDENTITY)
        return false;
    const uint16_t item_length = vorn_get_u16_le(bytes + ID_ITEM_LENGTH);
    if (item_length < ID_MIN_ITEM_LENGTH || ID_ITEM_DATA + (size_t)item_length > length)
        return false;
    /* A short item carries only its leading fields; the others stay zero. */
    const size_t item_end = ID_ITEM_DATA + (size_t)item_length;
    device->vendor_id = vorn_get_u16_le(bytes + ID_VENDOR);
    device->device_type = vorn_get_u16_le(bytes + ID_DEVICE_TYPE);
    device->product_code = vorn_get_u16_le(bytes + ID_PRODUCT_CODE);
    if (item_end >= ID_STATUS) {
        device->major_revision = bytes[ID_MAJOR];
        device->minor_revision = bytes[ID_MINOR];
    }
    if (item_end >= ID_SERIAL)
        device->status = vorn_get_u16_le(bytes + ID_STATUS);
    if (item_end >= ID_NAME_LENGTH)
        device->serial_number = vorn_get_u32_le(bytes + ID_SERIAL);
    device->product_name[0] = '\0';
    if (item_length > ID_NAME_ITEM_LENGTH) {
        const uint8_t name_length = bytes[ID_NAME_LENGTH];
        if (name_length >= 1 && name_length <= VORN_PRODUCT_NAME_MAX &&
            (size_t)(ID_NAME - ID_ITEM_DATA) + name_length <= item_length) {
            memcpy(device->product_name, bytes + ID_NAME, name_length);
            device->product_name[name_length] = '\0';
        }
    }
    return true;
}

static bool already_found(const vorn_discovered_device *records, int count, vorn_ipv4 address)
{
    for (int i = 0; i < count; ++i)
        if (records[i].address == address)
            return true;
    return false;
}

/* The datagram socket bound to the local address in the subnet; null after a logged failure. */
static vorn_socket open_discovery_socket(const vorn_discover_options *options)
{
    const vorn_platform *host = vorn_platform_get();
    vorn_socket socket = NULL;
    if (host->socket_create(VORN_SOCKET_UDP, &socket) != VORN_OK)
        return NULL;
    vorn_ipv4 local = options->local_address;
    if (local == 0 && host->get_local_ip_for_subnet != NULL &&
        host->get_local_ip_for_subnet(options->subnet, options->prefix, &local) != VORN_OK) {
        scanner_log(VORN_LOG_INFO, "no local interface on scan subnet");
        host->socket_close(socket);
        return NULL;
    }
    const vorn_sockaddr bind_address = {local, 0};
    if (host->socket_bind(socket, bind_address) != VORN_OK) {
        scanner_log(VORN_LOG_INFO, "UDP bind failed for discovery");
        host->socket_close(socket);
        return NULL;
    }
    host->socket_set_nonblocking(socket, 1);
    host->socket_set_broadcast(socket, 1);
    return socket;
}

int vorn_scanner_discover(vorn_scanner *scanner, const vorn_discover_options *options,
                          vorn_discovered_device *records, int max_records)
{
    if (scanner == NULL || options == NULL || records == NULL || max_records < 1 || options->prefix < 1 ||
        options->prefix > 32)
        return 0;
    /* Host range of the sweep in 64-bit arithmetic, so an all-ones subnet cannot wrap. */
    const uint32_t mask = vorn_ipv4_prefix_mask(options->prefix);
    const uint32_t subnet = ntohl(options->subnet);
    const uint32_t broadcast = subnet | ~mask;
    const uint64_t sweep_first = options->prefix <= 30 ? (uint64_t)(subnet & mask) + 1 : (uint64_t)subnet;
    const uint64_t sweep_end = (uint64_t)broadcast; /* exclusive */
    const uint64_t sweep_hosts = sweep_end > sweep_first ? sweep_end - sweep_first : 0;
    if (options->sweep && sweep_hosts > VORN_DISCOVER_MAX_SWEEP_HOSTS) {
        char text[96];
        snprintf(text, sizeof text, "sweep refused: subnet has more than %u host addresses",
                 VORN_DISCOVER_MAX_SWEEP_HOSTS);
        scanner_log(VORN_LOG_ERROR, text);
        return VORN_ERR_INVALID_ARGUMENT;
    }
    const vorn_platform *host = vorn_platform_get();
    vorn_socket socket = open_discovery_socket(options);
    if (socket == NULL)
        return 0;
    uint8_t request[VORN_ENCAP_HEADER_SIZE];
    size_t request_length = 0;
    vorn_encap_build_list_identity(request, sizeof request, &request_length);
    const vorn_sockaddr to_broadcast = {to_ipv4(broadcast), VORN_ENCAP_TCP_PORT};
    host->socket_sendto(socket, request, request_length, to_broadcast, NULL);
    const uint64_t start = host->monotonic_ms();
    for (uint64_t address = sweep_first; options->sweep && address < sweep_end; ++address) {
        const vorn_sockaddr to_host = {to_ipv4((uint32_t)address), VORN_ENCAP_TCP_PORT};
        host->socket_sendto(socket, request, request_length, to_host, NULL);
    }
    int count = 0;
    while (count < max_records && host->monotonic_ms() - start < options->timeout_ms) {
        uint8_t datagram[DISCOVER_DATAGRAM_MAX];
        size_t received = 0;
        vorn_sockaddr source = {0, 0};
        if (host->socket_recvfrom(socket, datagram, sizeof datagram, &source, &received) != VORN_OK || received == 0) {
            host->sleep_ms(DISCOVER_IDLE_SLEEP_MS);
            continue;
        }
        vorn_discovered_device device;
        memset(&device, 0, sizeof device);
        if (!parse_identity(datagram, received, &device) || already_found(records, count, source.address))
            continue;
        device.address = source.address;
        device.response_ms = (uint32_t)(host->monotonic_ms() - start);
        records[count++] = device;
        if (options->on_device != NULL)
            options->on_device(&records[count - 1], options->user);
    }
    host->socket_close(socket);
    return count;
}

int vorn_scanner_device_supports_assembly_discover(const vorn_discovered_device *device)
{
    if (device == NULL)
        return 0;
    if (device->vendor_id == 1 &&
        (strncmp(device->product_name, "2080-", 5) == 0 || strstr(device->product_name, "Micro800") != NULL))
        return 0;
    return 1;
}

typedef struct assembly_search {
    vorn_scanner *scanner;
    vorn_ipv4 target;
    const vorn_assembly_discover_options *options;
    vorn_assembly_info *results;
    int max_results;
    int count;
} assembly_search;

/* Get_Attribute_Single on the request; the attribute data when the general status is 0. */
static bool get_attribute(assembly_search *search, const uint8_t *request, size_t request_length, uint8_t *reply,
                          const uint8_t **data, size_t *data_length)
{
    size_t reply_length = 0;
    uint8_t general = 0xFF;
    return scanner_exchange(search->scanner, search->target, request, request_length, reply, SCANNER_RR_MESSAGE_MAX,
                            &reply_length, search->options->timeout_ms) == VORN_OK &&
           vorn_cip_parse_get_attr_single(reply, reply_length, data, data_length, &general) == VORN_OK &&
           general == 0;
}

static bool get_attr_u16(assembly_search *search, const uint8_t *request, size_t request_length, uint16_t *value)
{
    uint8_t reply[SCANNER_RR_MESSAGE_MAX];
    const uint8_t *data = NULL;
    size_t data_length = 0;
    if (!get_attribute(search, request, request_length, reply, &data, &data_length) || data_length < 2)
        return false;
    *value = vorn_get_u16_le(data);
    return true;
}

static bool assembly_size(assembly_search *search, uint16_t instance, uint16_t *size)
{
    uint8_t request[16];
    size_t request_length = 0;
    vorn_cip_build_get_assembly_attr(request, sizeof request, &request_length, instance, VORN_CIP_ASSEMBLY_SIZE);
    if (get_attr_u16(search, request, request_length, size))
        return true;
    vorn_cip_build_get_assembly(request, sizeof request, &request_length, instance);
    uint8_t reply[SCANNER_RR_MESSAGE_MAX];
    const uint8_t *data = NULL;
    size_t data_length = 0;
    if (!get_attribute(search, request, request_length, reply, &data, &data_length))
        return false;
    *size = (uint16_t)data_length;
    return true;
}

static bool search_full(const assembly_search *search)
{
    return search->count >= search->max_results;
}

static void try_add_assembly(assembly_search *search, uint16_t instance)
{
    if (search_full(search))
        return;
    for (int i = 0; i < search->count; ++i)
        if (search->results[i].instance == instance)
            return;
    uint16_t size = 0;
    if (!assembly_size(search, instance, &size))
        return;
    vorn_assembly_info *found = &search->results[search->count++];
    found->instance = instance;
    found->size = size;
    if (search->options->on_assembly != NULL)
        search->options->on_assembly(search->target, found, search->options->user);
}

static void search_range(assembly_search *search)
{
    const uint16_t first = search->options->first_instance;
    const uint16_t last = search->options->last_instance;
    const uint16_t end = last != 0 ? last : (first > 1 ? first : 1);
    for (size_t i = 0; i < sizeof k_range_first / sizeof k_range_first[0] && !search_full(search); ++i)
        if (first <= k_range_first[i] && k_range_first[i] <= end)
            try_add_assembly(search, k_range_first[i]);
    for (uint32_t instance = first > 1 ? first : 1; first <= end && instance <= end && !search_full(search);
         ++instance)
        try_add_assembly(search, (uint16_t)instance);
}

static void search_common(assembly_search *search)
{
    for (size_t i = 0; i < sizeof k_common / sizeof k_common[0] && !search_full(search); ++i)
        try_add_assembly(search, k_common[i]);
    if (search_full(search))
        return;
    uint8_t request[16];
    size_t request_length = 0;
    uint16_t max_instance = 0;
    vorn_cip_build_get_assembly_max_instance(request, sizeof request, &request_length);
    if (!get_attr_u16(search, request, request_length, &max_instance) || max_instance < 1 ||
        max_instance > ASSEMBLY_MAX_INSTANCE_LIMIT)
        return;
    const uint16_t end = max_instance < ASSEMBLY_SCAN_LIMIT ? max_instance : ASSEMBLY_SCAN_LIMIT;
    for (uint16_t instance = 1; instance <= end && !search_full(search); ++instance)
        try_add_assembly(search, instance);
}

int vorn_scanner_discover_assemblies(vorn_scanner *scanner, vorn_ipv4 target,
                                     const vorn_assembly_discover_options *options, vorn_assembly_info *results,
                                     int max_results)
{
    if (scanner == NULL || options == NULL || results == NULL || max_results < 1)
        return 0;
    scanner_session *session = NULL;
    const uint32_t session_timeout =
        options->timeout_ms > ASSEMBLY_SESSION_MIN_TIMEOUT_MS ? options->timeout_ms : ASSEMBLY_SESSION_MIN_TIMEOUT_MS;
    if (scanner_pool_get(scanner, target, session_timeout, &session) != VORN_OK)
        return 0;
    assembly_search search = {scanner, target, options, results, max_results, 0};
    if (options->first_instance != 0 || options->last_instance != 0)
        search_range(&search);
    else
        search_common(&search);
    return search.count;
}
