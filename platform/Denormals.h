#pragma once

#include <cstdint>

namespace orvello::platform
{

// Flush-to-zero / denormals-are-zero for the calling thread (FTZ+DAZ on x86-64,
// FZ on aarch64; a no-op elsewhere).

/** Sets flushing on the calling thread and leaves it set. */
void setFlushDenormals();

/** True when the calling thread currently flushes denormals. */
bool flushesDenormals();

// Sets flushing for the scope and restores the previous mode at its end. [audio thread]
class ScopedDenormalFlush
{
public:
    ScopedDenormalFlush();
    ~ScopedDenormalFlush();
    ScopedDenormalFlush (const ScopedDenormalFlush&) = delete;
    ScopedDenormalFlush& operator= (const ScopedDenormalFlush&) = delete;

private:
    std::uint64_t previousState;
};

} // namespace orvello::platform
