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

/** The files of tests/fuzz/corpus/<name> in name order: the processor targets keep one
    processor, so every machine must replay the same sequence. */
inline std::vector<std::filesystem::path> corpusFiles (const char* name)
{
    std::vector<std::filesystem::path> files;
    const auto folder = std::filesystem::path (ORVELLO_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    if (std::filesystem::is_directory (folder))
        for (const auto& entry : std::filesystem::directory_iterator (folder))
            if (entry.is_regular_file())
                files.push_back (entry.path());
    std::sort (files.begin(), files.end());
    return files;
}

inline std::vector<std::uint8_t> fileBytes (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

/** Feeds every file of tests/fuzz/corpus/<name> to the target: each input the fuzzers kept
    (and every crash they found, once fixed) stays a test. */
inline void replayCorpus (const char* name, Target target)
{
    const auto files = corpusFiles (name);
    ASSERT_FALSE (files.empty()) << "no corpus " << name;

    for (const auto& file : files)
    {
        const auto bytes = fileBytes (file);
        SCOPED_TRACE (file.filename().string());
        if (std::getenv ("ORVELLO_REPLAY_VERBOSE") != nullptr)
            std::fprintf (stderr, "replaying %s\n", file.filename().c_str());
        target (bytes.data(), bytes.size());
    }
}
} // namespace orvello::fuzz
