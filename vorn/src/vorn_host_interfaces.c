/* Interface facts for an address: getifaddrs, with AF_PACKET entries for the MAC address. */
#define _GNU_SOURCE
#include "vorn/platform.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#ifdef __linux__
#include <linux/if_packet.h>
#endif

/* The interface entry that holds the address, or null. */
static const struct ifaddrs *find_interface(const struct ifaddrs *list, vorn_ipv4 address)
{
    for (const struct ifaddrs *entry = list; entry != NULL; entry = entry->ifa_next) {
        if (entry->ifa_addr == NULL || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const struct sockaddr_in *os = (const struct sockaddr_in *)entry->ifa_addr;
        if (memcmp(&os->sin_addr.s_addr, &address, 4) == 0)
            return entry;
    }
    return NULL;
}

static vorn_status find_mac(const struct ifaddrs *list, const char *name, uint8_t mac[6])
{
#ifdef __linux__
    for (const struct ifaddrs *entry = list; entry != NULL; entry = entry->ifa_next) {
        if (entry->ifa_addr == NULL || entry->ifa_addr->sa_family != AF_PACKET || strcmp(entry->ifa_name, name) != 0)
            continue;
        const struct sockaddr_ll *link = (const struct sockaddr_ll *)entry->ifa_addr;
        if (link->sll_halen != 6)
            return VORN_ERR_NOT_SUPPORTED;
        memcpy(mac, link->sll_addr, 6);
        return VORN_OK;
    }
    return VORN_ERR_NOT_FOUND;
#else
    (void)list;
    (void)name;
    (void)mac;
    return VORN_ERR_NOT_SUPPORTED;
#endif
}

vorn_status vorn_platform_host_get_mac_for_ip(vorn_ipv4 address, uint8_t mac[6])
{
    if (mac == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    vorn_interface_config config;
    vorn_status status = vorn_platform_host_get_interface_config_for_ip(address, &config);
    memcpy(mac, config.mac_address, 6);
    return status;
}

vorn_status vorn_platform_host_get_interface_config_for_ip(vorn_ipv4 address, vorn_interface_config *config)
{
    if (config == NULL)
        return VORN_ERR_INVALID_ARGUMENT;
    memset(config, 0, sizeof *config);
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0)
        return VORN_ERR_IO;
    vorn_status status = VORN_ERR_NOT_FOUND;
    const struct ifaddrs *entry = find_interface(list, address);
    if (entry != NULL) {
        config->ip_address = address;
        if (entry->ifa_netmask != NULL)
            memcpy(&config->network_mask, &((const struct sockaddr_in *)entry->ifa_netmask)->sin_addr.s_addr, 4);
        status = find_mac(list, entry->ifa_name, config->mac_address);
    }
    freeifaddrs(list);
    if (status != VORN_OK)
        memset(config, 0, sizeof *config);
    return status;
}
