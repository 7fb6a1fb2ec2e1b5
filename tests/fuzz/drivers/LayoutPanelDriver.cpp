#include "tests/fuzz/FuzzTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's GUI side runs for the whole run (never shut down: the process just ends, and
// the framework's complaints about what is left alive then are no finding).
static juce::ScopedJuceInitialiser_GUI* gui = nullptr;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    gui = new juce::ScopedJuceInitialiser_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return orvello::fuzz::layoutPanel (data, size);
}
