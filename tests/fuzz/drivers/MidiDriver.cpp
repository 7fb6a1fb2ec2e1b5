#include "tests/fuzz/FuzzTargets.h"

// The processor is built here, outside the per-input timeout.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const std::uint8_t oneFrame[2] {};
    orvello::fuzz::midiIntake (oneFrame, sizeof (oneFrame));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return orvello::fuzz::midiIntake (data, size);
}
