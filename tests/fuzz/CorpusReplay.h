#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

    // In name order: the processor targets keep one processor, so every machine must
    // replay the same sequence.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    std::sort (files.begin(), files.end());

    for (const auto& file : files)
    {
        std::ifstream in (file, std::ios::binary);
        const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), {});
        SCOPED_TRACE (file.filename().string());
        if (std::getenv ("ORVELLO_REPLAY_VERBOSE") != nullptr)
            std::fprintf (stderr, "replaying %s\n", file.filename().c_str());
        target (bytes.data(), bytes.size());
    }
    EXPECT_FALSE (files.empty());
}
} // namespace orvello::fuzz
