// The real POSIX host table with the stack's fixed ports moved to free ones: the first bind to
// 44818 or 2222 takes a port the kernel picks and later binds take the same one, and connects
// and sends to the fixed ports go to the port that was picked. Lets a scanner and an adapter meet on loopback without privileged or
// busy ports.
#pragma once

#include <cstdint>

#include "vorn/platform.h"

namespace vorn_test {

// Registers the redirecting table and forgets the ports picked before; call before creating
// stack objects.
void use_loopback_host();
// The kernel-picked port that stands for a fixed port, 0 before the adapter bound it.
uint16_t loopback_port(int kind, uint16_t fixed_port);

}  // namespace vorn_test
