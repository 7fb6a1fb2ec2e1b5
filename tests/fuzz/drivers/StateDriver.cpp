#include "tests/fuzz/FuzzTargets.h"

#include <cstdlib>

// The processor is built here, outside the per-input timeout. ORVELLO_FUZZ_STATE_SEEDS=folder
// writes real saved states there and exits.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* folder = std::getenv ("ORVELLO_FUZZ_STATE_SEEDS"))
        std::exit (orvello::fuzz::writeProcessorStateSeeds (folder) ? 0 : 1);
    orvello::fuzz::processorState (nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return orvello::fuzz::processorState (data, size);
}
