// WAVE files written by other people's tools, from Debian packages installed on
// the machine (hydrogen-data, guitarix-common, lmms-common); skipped when absent.

#include "sources/MWaveFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace
{
    struct InstalledFile
    {
        const char* path;
        int rate;
        int channels;
        int bytesPerSample;
        std::uint64_t frames;
        long dataOffset; // where the audio starts, found by inspecting the file
    };

    // Hydrogen's kit has a "PAD " chunk before the audio; the guitarix impulse
    // has an odd-sized data chunk followed by a padded LIST chunk.
    const InstalledFile installedFiles[] = {
        { "/usr/share/hydrogen/data/drumkits/GMRockKit/24Ride-1.wav", 44100, 1, 2, 189150, 4096 },
        { "/usr/share/gx_head/sounds/amps/Cicognani Imperivm Luxury.wav", 44100, 1, 3, 2395, 44 },
        { "/usr/share/lmms/samples/shapes/roundbass.wav", 44100, 2, 2, 785, 44 },
        // WAVE_FORMAT_EXTENSIBLE with the ambisonic B-format PCM sub-format.
        { "/usr/share/gx_head/sounds/greathall.wav", 48000, 2, 3, 112561, 68 },
    };

    // Returns fewer bytes than asked for when the file ends early, and none when it cannot be
    // opened. The caller compares the size before it indexes the result.
    std::vector<std::uint8_t> readBytes (const char* path, long offset, std::size_t count)
    {
        std::vector<std::uint8_t> bytes (count);
        std::FILE* f = std::fopen (path, "rb");
        if (f == nullptr)
            return {};
        std::fseek (f, offset, SEEK_SET);
        bytes.resize (std::fread (bytes.data(), 1, count, f));
        std::fclose (f);
        return bytes;
    }
}

// Decodes the raw audio bytes independently of MWaveFile and compares every sample. Each row's
// rate, channels, width and frame count are checked first, because the raw read is sized from
// them.
TEST (InstalledWaveFiles, ReadTheSameSamplesAsTheRawBytes)
{
    int found = 0;
    for (const auto& file : installedFiles)
    {
        if (! std::filesystem::exists (file.path))
            continue;
        ++found;
        SCOPED_TRACE (file.path);
        MWaveFile wave;
        ASSERT_TRUE (wave.open (file.path, nullptr, 0));
        EXPECT_EQ (wave.sampleRate(), file.rate);
        EXPECT_EQ (wave.channelCount(), file.channels);
        EXPECT_EQ (wave.bytesPerSample(), file.bytesPerSample);
        // Asserted, not just expected, since the buffers and the comparison below rely on this
        // count.
        ASSERT_EQ (wave.frameCount(), file.frames);
        EXPECT_FALSE (wave.hasLoop());

        const auto samples = static_cast<std::size_t> (file.frames) * static_cast<std::size_t> (file.channels);
        const auto raw = readBytes (file.path, file.dataOffset, samples * static_cast<std::size_t> (file.bytesPerSample));
        ASSERT_EQ (raw.size(), samples * static_cast<std::size_t> (file.bytesPerSample));

        // Two spare samples hold the one extra frame requested below, whether mono or stereo, and
        // the 3.0f marker shows if it was written.
        std::vector<float> floats (samples + 2, 3.0f);
        ASSERT_EQ (wave.readFloat (floats.data(), file.frames + 1), file.frames);
        EXPECT_EQ (floats[samples], 3.0f);
        for (std::size_t i = 0; i < samples; ++i)
        {
            const auto* p = raw.data() + i * static_cast<std::size_t> (file.bytesPerSample);
            // The table holds 2-byte and 3-byte files, so the second branch means 24-bit. Its
            // three bytes go to the top of a 32-bit word so that the sign bit lands in bit 31: 00
            // 00 C0 becomes 0xC0000000, which divided by 2^31 is -0.5. The low byte is zero, so
            // the float conversion is exact.
            const float expected = file.bytesPerSample == 2
                ? float (std::int16_t (p[0] | (p[1] << 8))) / 32768.0f
                : float (std::int32_t ((std::uint32_t (p[0]) << 8) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 24))) / 2147483648.0f;
            ASSERT_EQ (floats[i], expected) << "sample " << i;
        }
    }
    // One installed file is enough for the test to count as run.
    if (found == 0)
        GTEST_SKIP() << "none of the packaged WAVE files is installed";
}

TEST (InstalledWaveFiles, EveryPackagedFileOpensWithinItsSize)
{
    const char* folders[] = { "/usr/share/gx_head/sounds", "/usr/share/lmms/samples", "/usr/share/hydrogen/data/drumkits/GMRockKit" };
    int opened = 0;
    for (const char* folder : folders)
    {
        std::error_code error;
        // With the error_code overload a folder that does not exist gives an empty range instead
        // of an exception.
        for (const auto& entry : std::filesystem::recursive_directory_iterator (folder, error))
        {
            // The comparison is case-sensitive, so a name ending in .WAV is passed over.
            if (entry.path().extension() != ".wav")
                continue;
            SCOPED_TRACE (entry.path().string());
            MWaveFile wave;
            ASSERT_TRUE (wave.open (entry.path().string(), nullptr, 0));
            ++opened;
            const auto bytes = wave.frameCount() * static_cast<std::uint64_t> (wave.channelCount() * wave.bytesPerSample());
            // 44 bytes is the least a PCM file needs besides its audio: 12 for the RIFF header, 24
            // for the format chunk and 8 for the data chunk header.
            EXPECT_LE (bytes + 44, entry.file_size());
            std::vector<std::int16_t> buffer (static_cast<std::size_t> (wave.frameCount()) * static_cast<std::size_t> (wave.channelCount()));
            // The read must deliver the full frame count, so a count larger than the audio really
            // present fails here.
            EXPECT_EQ (wave.readInt16 (buffer.data(), wave.frameCount()), wave.frameCount());
        }
    }
    if (opened == 0)
        GTEST_SKIP() << "no packaged WAVE files installed";
}
