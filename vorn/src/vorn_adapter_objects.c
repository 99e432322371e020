/* Attribute tables of the adapter's CIP objects. */
#include <arpa/inet.h>
#include <string.h>

#include "vorn/cip.h"
#include "vorn_adapter_internal.h"

#define CONNECTION_MANAGER_BUFFER_SIZE 2048u
#define DEFAULT_NETWORK_MASK 0xFFFFFF00u /* host order */
#define ETHERNET_SPEED_MBPS 100u
#define ETHERNET_LABEL "eth0"

static const uint8_t k_object_list[] = {
    VORN_CIP_CLASS_IDENTITY, VORN_CIP_CLASS_MESSAGE_ROUTER, VORN_CIP_CLASS_ASSEMBLY, VORN_CIP_CLASS_CONNECTION_MANAGER,
    VORN_CIP_CLASS_QOS,      VORN_CIP_CLASS_PORT,           VORN_CIP_CLASS_TCPIP,    VORN_CIP_CLASS_ETHERNET_LINK};

/* Maximum instance and number of instances of a served class; false for other classes. */
static bool class_instances(uint8_t class_id, uint16_t *max_instance, uint16_t *count)
{
    switch (class_id) {
    case VORN_CIP_CLASS_ASSEMBLY:
        *max_instance = VORN_ASSEMBLY_CONFIG;
        *count = 3;
        return true;
    case VORN_CIP_CLASS_PORT:
        *max_instance = 2;
        *count = 2;
        return true;
    default:
        for (size_t i = 0; i < sizeof k_object_list; ++i) {
            if (k_object_list[i] == class_id) {
                *max_instance = 1;
                *count = 1;
                return true;
            }
        }
        return false;
    }
}

static bool ok(vorn_status status)
{
    return status == VORN_OK;
}

static bool build_class_attr(uint8_t class_id, uint8_t attribute, vorn_buf *out)
{
    uint16_t max_instance = 0, count = 0;
    if (!class_instances(class_id, &max_instance, &count))
        return false;
    switch (attribute) {
    case 1: return ok(vorn_buf_write_u16_le(out, 1)); /* revision */
    case 2: return ok(vorn_buf_write_u16_le(out, max_instance));
    case 3: return ok(vorn_buf_write_u16_le(out, count));
    default: return false;
    }
}

static bool write_short_string(vorn_buf *out, const char *text)
{
    const size_t length = strlen(text);
    return ok(vorn_buf_write_u8(out, (uint8_t)length)) && ok(vorn_buf_write_bytes(out, (const uint8_t *)text, length));
}

static bool build_identity_attr(const vorn_adapter *adapter, uint8_t attribute, vorn_buf *out)
{
    const vorn_adapter_config *config = &adapter->config;
    switch (attribute) {
    case 1: return ok(vorn_buf_write_u16_le(out, config->vendor_id));
    case 2: return ok(vorn_buf_write_u16_le(out, config->device_type));
    case 3: return ok(vorn_buf_write_u16_le(out, config->product_code));
    case 4: return ok(vorn_buf_write_u8(out, config->major_revision)) && ok(vorn_buf_write_u8(out, config->minor_revision));
    case 5: return ok(vorn_buf_write_u16_le(out, 0));
    case 6: return ok(vorn_buf_write_u32_le(out, config->serial_number));
    case 7: return write_short_string(out, adapter->product_name);
    case 8: return ok(vorn_buf_write_u8(out, 3)); /* operational */
    default: return false;
    }
}

static bool build_message_router_attr(uint8_t attribute, vorn_buf *out)
{
    if (attribute != 1 || !ok(vorn_buf_write_u16_le(out, (uint16_t)sizeof k_object_list)))
        return false;
    for (size_t i = 0; i < sizeof k_object_list; ++i)
        if (!ok(vorn_buf_write_u16_le(out, k_object_list[i])))
            return false;
    return true;
}

uint16_t adapter_fetch_input(vorn_adapter *adapter)
{
    const vorn_adapter_config *config = &adapter->config;
    uint16_t length = config->input_size;
    if (config->on_input != NULL)
        config->on_input(VORN_ASSEMBLY_INPUT, adapter->input_data, config->input_size, &length, config->user);
    return length < config->input_size ? length : config->input_size;
}

static bool build_assembly_attr(vorn_adapter *adapter, uint16_t instance, uint8_t attribute, vorn_buf *out)
{
    const vorn_adapter_config *config = &adapter->config;
    const uint8_t *data = NULL;
    uint16_t size = 0;
    switch (instance) {
    case VORN_ASSEMBLY_INPUT:
        data = adapter->input_data;
        size = config->input_size;
        break;
    case VORN_ASSEMBLY_OUTPUT:
        data = adapter->output_data;
        size = config->output_size;
        break;
    case VORN_ASSEMBLY_CONFIG:
        data = adapter->config_data;
        size = config->config_size;
        break;
    default:
        return false;
    }
    if (attribute == VORN_CIP_ASSEMBLY_SIZE)
        return ok(vorn_buf_write_u16_le(out, size));
    if (attribute != VORN_CIP_ASSEMBLY_DATA)
        return false;
    if (instance == VORN_ASSEMBLY_INPUT)
        size = adapter_fetch_input(adapter);
    return ok(vorn_buf_write_bytes(out, data, size));
}

/* Number of connection entries in use, and one bit per entry (bit i for entry i) set when used. */
static uint16_t connections_in_use(const vorn_adapter *adapter, uint8_t *open_bits)
{
    uint16_t count = 0;
    *open_bits = 0;
    for (size_t i = 0; i < VORN_ADAPTER_MAX_CONNECTIONS; ++i) {
        if (!adapter->connections[i].in_use)
            continue;
        ++count;
        *open_bits = (uint8_t)(*open_bits | (1u << i));
    }
    return count;
}

static bool build_connection_manager_attr(const vorn_adapter *adapter, uint8_t attribute, vorn_buf *out)
{
    if (attribute >= 1 && attribute <= CM_COUNTER_COUNT)
        return ok(vorn_buf_write_u16_le(out, adapter->counters[attribute - 1]));
    switch (attribute) {
    case 9: {
        uint8_t open_bits = 0;
        const uint16_t count = connections_in_use(adapter, &open_bits);
        if (!ok(vorn_buf_write_u16_le(out, count)))
            return false;
        return count == 0 || ok(vorn_buf_write_u8(out, open_bits));
    }
    case 11: return ok(vorn_buf_write_u16_le(out, 0));
    case 12:
    case 13: return ok(vorn_buf_write_u16_le(out, CONNECTION_MANAGER_BUFFER_SIZE));
    default: return false;
    }
}

static bool build_connection_manager_all(const vorn_adapter *adapter, vorn_buf *out)
{
    static const uint8_t attributes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
    for (size_t i = 0; i < sizeof attributes; ++i)
        if (!build_connection_manager_attr(adapter, attributes[i], out))
            return false;
    return true;
}

static bool build_qos_attr(uint8_t attribute, vorn_buf *out)
{
    switch (attribute) {
    case 4:
    case 5: return ok(vorn_buf_write_u8(out, 47));
    case 6:
    case 7: return ok(vorn_buf_write_u8(out, 27));
    case 8: return ok(vorn_buf_write_u8(out, 8));
    default: return false;
    }
}

static bool build_port_attr(uint16_t instance, uint8_t attribute, vorn_buf *out)
{
    if (instance == 1 && attribute == 1)
        return ok(vorn_buf_write_u16_le(out, 4)); /* port type */
    if (instance == 1 && attribute == 2)
        return ok(vorn_buf_write_u16_le(out, 1)); /* port number */
    if (instance == 2 && (attribute == 1 || attribute == 2))
        return ok(vorn_buf_write_u16_le(out, 2));
    return false;
}

/* A STRING: u16 length and the characters, with a pad byte after an odd count so the next
 * field starts on a word boundary. */
static bool write_padded_string(vorn_buf *out, const char *text)
{
    const size_t length = strlen(text);
    return ok(vorn_buf_write_u16_le(out, (uint16_t)length)) &&
           ok(vorn_buf_write_bytes(out, (const uint8_t *)text, length)) &&
           (length % 2 == 0 || ok(vorn_buf_write_u8(out, 0)));
}

/* An address as a u32 whose value has the first octet most significant. */
static bool write_address(vorn_buf *out, vorn_ipv4 address)
{
    return ok(vorn_buf_write_u32_le(out, ntohl(address)));
}

static bool build_tcpip_attr(const vorn_adapter *adapter, uint8_t attribute, vorn_buf *out)
{
    static const uint8_t link_path[] = {VORN_CIP_SEGMENT_CLASS, VORN_CIP_CLASS_ETHERNET_LINK,
                                        VORN_CIP_SEGMENT_INSTANCE, 1};
    const vorn_adapter_config *config = &adapter->config;
    switch (attribute) {
    case 1: return ok(vorn_buf_write_u32_le(out, 1));
    case 2:
    case 3: return ok(vorn_buf_write_u32_le(out, 0));
    case 4:
        return ok(vorn_buf_write_u16_le(out, 2)) && ok(vorn_buf_write_bytes(out, link_path, sizeof link_path));
    case 5:
        return write_address(out, config->ip_address != 0 ? config->ip_address : adapter->bound_address) &&
               ok(vorn_buf_write_u32_le(out, config->network_mask != 0 ? ntohl(config->network_mask)
                                                                       : DEFAULT_NETWORK_MASK)) &&
               write_address(out, config->gateway) && write_address(out, config->name_server) &&
               write_address(out, config->name_server2) && write_padded_string(out, adapter->domain_name);
    case 6: return write_padded_string(out, adapter->host_name);
    case 7: return ok(vorn_buf_write_zeros(out, 6));
    case 8: return ok(vorn_buf_write_u8(out, 1));
    case 9: return ok(vorn_buf_write_zeros(out, 8));
    case 10: return ok(vorn_buf_write_u8(out, 0));
    case 11: return ok(vorn_buf_write_zeros(out, 35));
    case 12: return ok(vorn_buf_write_u8(out, 0));
    default: return false;
    }
}

static bool build_tcpip_all(const vorn_adapter *adapter, vorn_buf *out)
{
    for (uint8_t attribute = 1; attribute <= 12; ++attribute)
        if (!build_tcpip_attr(adapter, attribute, out))
            return false;
    return true;
}

static bool build_ethernet_link_attr(const vorn_adapter *adapter, uint8_t attribute, vorn_buf *out)
{
    switch (attribute) {
    case 1: return ok(vorn_buf_write_u32_le(out, ETHERNET_SPEED_MBPS));
    case 2: return ok(vorn_buf_write_u32_le(out, 1)); /* link active */
    case 3: return ok(vorn_buf_write_bytes(out, adapter->config.mac_address, 6));
    case 7: return ok(vorn_buf_write_u8(out, 2));  /* twisted pair */
    case 8: return ok(vorn_buf_write_u8(out, 3));  /* enabled */
    case 9: return ok(vorn_buf_write_u8(out, 1));  /* admin enabled */
    case 10: return write_short_string(out, ETHERNET_LABEL);
    default: return false;
    }
}

/* The whole record lays every attribute out in order; the interface and media counters and the
 * interface control, which the adapter does not keep, are zero-filled in their places. */
#define ETHERNET_LINK_INTERFACE_COUNTERS_SIZE 44u /* 11 u32 */
#define ETHERNET_LINK_MEDIA_COUNTERS_SIZE 48u     /* 12 u32 */
#define ETHERNET_LINK_INTERFACE_CONTROL_SIZE 4u   /* control bits u16, forced speed u16 */

static bool build_ethernet_link_all(const vorn_adapter *adapter, vorn_buf *out)
{
    static const uint8_t leading[] = {1, 2, 3};
    static const uint8_t trailing[] = {7, 8, 9, 10};
    for (size_t i = 0; i < sizeof leading; ++i)
        if (!build_ethernet_link_attr(adapter, leading[i], out))
            return false;
    if (!ok(vorn_buf_write_zeros(out, ETHERNET_LINK_INTERFACE_COUNTERS_SIZE + ETHERNET_LINK_MEDIA_COUNTERS_SIZE +
                                          ETHERNET_LINK_INTERFACE_CONTROL_SIZE)))
        return false;
    for (size_t i = 0; i < sizeof trailing; ++i)
        if (!build_ethernet_link_attr(adapter, trailing[i], out))
            return false;
    return true;
}

bool adapter_get_attribute(vorn_adapter *adapter, uint8_t class_id, uint16_t instance, uint8_t attribute,
                           vorn_buf *out)
{
    if (instance == 0)
        return build_class_attr(class_id, attribute, out);
    if (class_id == VORN_CIP_CLASS_ASSEMBLY)
        return build_assembly_attr(adapter, instance, attribute, out);
    if (class_id == VORN_CIP_CLASS_PORT)
        return build_port_attr(instance, attribute, out);
    if (instance != 1)
        return false;
    switch (class_id) {
    case VORN_CIP_CLASS_IDENTITY: return build_identity_attr(adapter, attribute, out);
    case VORN_CIP_CLASS_MESSAGE_ROUTER: return build_message_router_attr(attribute, out);
    case VORN_CIP_CLASS_CONNECTION_MANAGER: return build_connection_manager_attr(adapter, attribute, out);
    case VORN_CIP_CLASS_QOS: return build_qos_attr(attribute, out);
    case VORN_CIP_CLASS_TCPIP: return build_tcpip_attr(adapter, attribute, out);
    case VORN_CIP_CLASS_ETHERNET_LINK: return build_ethernet_link_attr(adapter, attribute, out);
    default: return false;
    }
}

bool adapter_get_attributes_all(vorn_adapter *adapter, uint8_t class_id, uint16_t instance, vorn_buf *out)
{
    if (instance == 0)
        return build_class_attr(class_id, 1, out) && build_class_attr(class_id, 2, out) &&
               build_class_attr(class_id, 3, out);
    if (class_id == VORN_CIP_CLASS_ASSEMBLY)
        return build_assembly_attr(adapter, instance, VORN_CIP_ASSEMBLY_DATA, out);
    if (instance != 1)
        return false;
    switch (class_id) {
    case VORN_CIP_CLASS_IDENTITY:
        for (uint8_t attribute = 1; attribute <= 7; ++attribute)
            if (!build_identity_attr(adapter, attribute, out))
                return false;
        return true;
    case VORN_CIP_CLASS_MESSAGE_ROUTER: return build_message_router_attr(1, out);
    case VORN_CIP_CLASS_CONNECTION_MANAGER: return build_connection_manager_all(adapter, out);
    case VORN_CIP_CLASS_TCPIP: return build_tcpip_all(adapter, out);
    case VORN_CIP_CLASS_ETHERNET_LINK: return build_ethernet_link_all(adapter, out);
    default: return false;
    }
}
