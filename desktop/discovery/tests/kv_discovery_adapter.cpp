// The vorn adapter on port 44818 of one address, a live EtherNet/IP device for
// the discovery tests. Usage: kv_discovery_adapter <IPv4 address>. Prints
// "ready" once listening and runs until killed.
#include "vorn/adapter.h"
#include "vorn/platform.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    vorn_ipv4 address = 0;
    if (argc != 2 || inet_pton(AF_INET, argv[1], &address) != 1) {
        std::fprintf(stderr, "usage: kv_discovery_adapter <IPv4 address>\n");
        return 2;
    }
    vorn_platform_host_init();
    vorn_adapter_config config{};
    config.product_name = "Discovery Adapter";
    vorn_adapter* adapter = nullptr;
    if (vorn_adapter_create(&config, &adapter) != VORN_OK || vorn_adapter_start(adapter, address) != VORN_OK) {
        std::fprintf(stderr, "cannot start the adapter on %s\n", argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        vorn_adapter_poll(adapter);
        ::usleep(1000);
    }
}
