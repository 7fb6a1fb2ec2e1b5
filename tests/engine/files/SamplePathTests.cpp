/*
 * Checks how a sample path stored in an instrument is turned into a path on disk, using a table of
 * stored path, instrument path and expected result.
 */
#include "engine/MInstrument.h"

#include <gtest/gtest.h>

namespace
{

TEST (SamplePath, StoredPathsResolveAgainstTheInstrumentFolder)
{
    // For "../common/a.wav" the step up removes Piano from /lib/Piano, giving /lib/common/a.wav.
    // Steps beyond the root stay at the root. Absolute paths come back unchanged, including their
    // backslashes.
    const struct
    {
        const char* stored;
        const char* instrument;
        const char* resolved;
    } cases[] = {
        { "samples/a.wav", "/lib/Piano/piano.qdx", "/lib/Piano/samples/a.wav" },
        { "samples\\a.wav", "/lib/Piano/piano.qdx", "/lib/Piano/samples/a.wav" },
        { "../common/a.wav", "/lib/Piano/piano.qdx", "/lib/common/a.wav" },
        { "..\\..\\x.wav", "/lib/Piano/piano.qdx", "/x.wav" },
        { "../../../../x.wav", "/lib/Piano/piano.qdx", "/x.wav" },
        // Every "../" counts, wherever it stands; what precedes the last one is dropped.
        { "a/../b/../c.wav", "/lib/Piano/piano.qdx", "/c.wav" },
        { "D:\\abs\\x.wav", "/lib/Piano/piano.qdx", "D:\\abs\\x.wav" },
        { "/abs/x.wav", "/lib/Piano/piano.qdx", "/abs/x.wav" },
        { "\\abs\\x.wav", "/lib/Piano/piano.qdx", "\\abs\\x.wav" },
        { "", "/lib/Piano/piano.qdx", "" },
        { "samples\\a.wav", "./piano.qdx", "samples\\a.wav" },
        { "a.wav", "piano.qdx", "piano.qdx/a.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MInstrument::resolveSamplePath (c.stored, c.instrument), c.resolved)
            << c.stored << " in " << c.instrument;
}

} // namespace
