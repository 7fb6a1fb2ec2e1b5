/*
 * Switches denormal flushing through the calling thread's floating-point control register. Each
 * architecture supplies its own flushBits, readState and writeState, and the functions below are
 * built on these alone.
 */
#include "platform/Denormals.h"

#if defined(__x86_64__) || defined(__SSE2__)
  #include <xmmintrin.h>
#endif

namespace orvello::platform
{

namespace
{
#if defined(__x86_64__) || defined(__SSE2__)
    constexpr std::uint64_t flushBits = 0x8040; // MXCSR FTZ (bit 15) | DAZ (bit 6)

    std::uint64_t readState() { return _mm_getcsr(); }
    void writeState (std::uint64_t state) { _mm_setcsr (static_cast<unsigned int> (state)); }
#elif defined(__aarch64__)
    constexpr std::uint64_t flushBits = 1ull << 24; // FPCR FZ

    std::uint64_t readState()
    {
        std::uint64_t state;
        asm volatile ("mrs %0, fpcr" : "=r"(state));
        return state;
    }
    void writeState (std::uint64_t state) { asm volatile ("msr fpcr, %0" : : "r"(state)); }
#else
    constexpr std::uint64_t flushBits = 0;

    std::uint64_t readState() { return 0; }
    void writeState (std::uint64_t) {}
#endif
}

void setFlushDenormals()
{
    // Or-ing the bits in keeps the register's other settings, such as the rounding mode.
    writeState (readState() | flushBits);
}

bool flushesDenormals()
{
    // Without the first test, flushBits of 0 would make the mask comparison true.
    return flushBits != 0 && (readState() & flushBits) == flushBits;
}

ScopedDenormalFlush::ScopedDenormalFlush() : previousState (readState())
{
    writeState (previousState | flushBits);
}

ScopedDenormalFlush::~ScopedDenormalFlush()
{
    // Restores the whole register, so other mode changes made inside the scope are undone too.
    writeState (previousState);
}

} // namespace orvello::platform
