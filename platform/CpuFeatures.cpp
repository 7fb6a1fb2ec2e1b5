/*
 * Tells callers whether AVX2 loops may be chosen, combining a CPU test with a switch that can veto
 * it.
 */
#include "platform/CpuFeatures.h"

#include <atomic>

namespace orvello::platform
{

namespace
{
    std::atomic<bool> baselineOnly { false };

    bool cpuHasAvx2()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
#else
        return false;
#endif
    }
}

bool wideVectorsAvailable()
{
    // Tested once, on the first call; the switch is read again each time.
    static const bool avx2 = cpuHasAvx2();
    return avx2 && ! baselineOnly.load (std::memory_order_relaxed);
}

void limitToBaselineVectors (bool limit)
{
    baselineOnly.store (limit, std::memory_order_relaxed);
}

} // namespace orvello::platform
