#pragma once

namespace Protocols {

// Exponential back-off with jitter:
// delay = min(base * 2^attempt, max) * (1 + jitter * (2r - 1)), at least 1 ms.
struct ReconnectBackoff {
    long long baseDelayMs = 0;
    long long maxDelayMs = 0;
    double jitter = 0.0;

    // The delay of an attempt before jitter.
    long long BaseDelay(int attempt) const;
    // The delay with jitter; random01 is a uniform draw from [0, 1).
    long long Delay(int attempt, double random01) const;
};

}  // namespace Protocols
