#include "reconnect_backoff.h"

#include <algorithm>

namespace Protocols {

long long ReconnectBackoff::BaseDelay(int attempt) const
{
    long long delay = baseDelayMs;
    for (int i = 0; i < attempt && delay < maxDelayMs; ++i)
        delay *= 2;
    return std::min(delay, maxDelayMs);
}

long long ReconnectBackoff::Delay(int attempt, double random01) const
{
    const long long base = BaseDelay(attempt);
    const double spread = random01 < 0.0 ? -1.0 : 2.0 * std::min(random01, 1.0) - 1.0;
    const auto delay = static_cast<long long>((1.0 + jitter * spread) * static_cast<double>(base));
    return std::max(delay, 1LL);
}

}  // namespace Protocols
