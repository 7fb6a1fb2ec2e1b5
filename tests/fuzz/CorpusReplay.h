#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace orvello::fuzz
{
using Target = int (*) (const std::uint8_t*, std::size_t);

/** Feeds every file of tests/fuzz/corpus/<name> to the target: each input the fuzzers kept
    (and every crash they found, once fixed) stays a test. */
inline void replayCorpus (const char* name, Target target)
{
    const auto folder = std::filesystem::path (ORVELLO_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    ASSERT_TRUE (std::filesystem::is_directory (folder)) << "no corpus at " << folder;

    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
    {
        if (! entry.is_regular_file())
            continue;
        std::ifstream in (entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), {});
        SCOPED_TRACE (entry.path().filename().string());
        target (bytes.data(), bytes.size());
        ++replayed;
    }
    EXPECT_GT (replayed, 0);
}
} // namespace orvello::fuzz
