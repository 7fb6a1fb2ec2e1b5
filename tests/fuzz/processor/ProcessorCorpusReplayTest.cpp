#include "tests/fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace orvello::fuzz
{
namespace
{
using Target = int (*) (const std::uint8_t*, std::size_t);

void replayCorpus (const char* name, Target target)
{
    const auto folder = std::filesystem::path (ORVELLO_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
    {
        std::ifstream in (entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), {});
        SCOPED_TRACE (entry.path().filename().string());
        target (bytes.data(), bytes.size());
        ++replayed;
    }
    EXPECT_GT (replayed, 0);
}

TEST (CorpusReplay, ProcessorState) { replayCorpus ("state", processorState); }
TEST (CorpusReplay, MidiIntake) { replayCorpus ("midi", midiIntake); }
} // namespace
} // namespace orvello::fuzz
