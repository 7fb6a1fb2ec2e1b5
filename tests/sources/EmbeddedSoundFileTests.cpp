/*
 * Exercises MEmbeddedSoundFile, which plays one audio block lying inside a larger file through a
 * handle the caller has opened. Blocks come from two places: embed lets another sound file write
 * one with writeTo between unrelated bytes, and blockHeader spells out the header by hand so that
 * single fields can be wrong. The reading tests put such a file in a TempFolder, open it with
 * OpenFile and pass that handle on with the block's byte position. They then check frame counts,
 * sample values and the buffer slots a read must leave alone.
 */
#include "platform/FileIO.h"
#include "sources/MEmbeddedSoundFile.h"
#include "sources/MWaveFile.h"
#include "tests/sources/WavBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvello::test;
namespace platform = orvello::platform;

namespace
{
    // An instrument-like file: some bytes before the block, the block written
    // by writeTo, then bytes that belong to the next record.
    struct EmbeddedFile
    {
        std::string path;
        // Offset of the block's header, which is the position MEmbeddedSoundFile::open takes;
        // blockEnd is the offset just past the last byte writeTo wrote.
        std::int64_t blockPosition = 0;
        std::int64_t blockEnd = 0;
    };

    constexpr std::int64_t prefixBytes = 1000;
    // With real bytes behind the block, a read that runs too far would deliver samples made of
    // 0xA5 instead of being stopped by the end of the file.
    const Bytes trailer (608, 0xA5);

    // Both positions are taken from the handle right around writeTo, so their difference is what
    // writeTo produced, even when it fails part way. Its result goes out through written because
    // some callers expect false. Each call overwrites the folder's instrument.qdx.
    EmbeddedFile embed (const TempFolder& folder, MSoundFile& source, std::int32_t format, bool& written)
    {
        EmbeddedFile result { folder.file ("instrument.qdx") };
        std::FILE* out = platform::openFileUtf8 (result.path, "wb");
        const Bytes prefix (prefixBytes, 0x11);
        std::fwrite (prefix.data(), 1, prefix.size(), out);
        result.blockPosition = platform::tellFile (out);
        written = source.writeTo (out, format);
        result.blockEnd = platform::tellFile (out);
        std::fwrite (trailer.data(), 1, trailer.size(), out);
        std::fclose (out);
        return result;
    }

    // A step of 997 is odd, so 65536 samples pass before a value repeats. Sample 0 is -32768,
    // sample 1 is -31771, and sample 66 wraps (65802 % 65536 = 266) to -32502.
    std::vector<int> rampSamples (int count)
    {
        std::vector<int> samples;
        for (int i = 0; i < count; ++i)
            samples.push_back ((i * 997) % 65536 - 32768);
        return samples;
    }

    // Lays out the 24 bytes before the audio: format, rate and channels in 4 bytes each, 4 zero
    // bytes, then the frame count in 8 bytes at offset 16. Nothing is checked, so a rate of -44100
    // goes in as its two's complement bits.
    Bytes blockHeader (std::int32_t format, std::int32_t rate, std::int32_t channels, std::uint64_t frames)
    {
        Bytes header;
        appendLittleEndian (header, static_cast<std::uint32_t> (format), 4);
        appendLittleEndian (header, static_cast<std::uint32_t> (rate), 4);
        appendLittleEndian (header, static_cast<std::uint32_t> (channels), 4);
        appendLittleEndian (header, 0, 4);
        appendLittleEndian (header, frames, 8);
        return header;
    }

    // Owns the handle the sources read through. Declare it before the sources, as the tests do, so
    // that it is destroyed after them and the handle outlives its readers.
    struct OpenFile
    {
        explicit OpenFile (const std::string& path) : file (platform::openFileUtf8 (path, "rb")) {}
        ~OpenFile()
        {
            if (file != nullptr)
                std::fclose (file);
        }
        std::FILE* file;
    };
}

// The expected values are read back from the source wave file, so the block has to agree with what
// MWaveFile itself delivers in both sample types.
TEST (EmbeddedSoundFile, RoundTripsThroughWriteTo)
{
    struct Case
    {
        const char* name;
        // 2 stores 16-bit and 4 stores float; the same number is the size of a stored sample,
        // which is why bytesPerSample is compared with it.
        std::int32_t format;
        int channels;
        bool floatSource;
    };
    const Case cases[] = {
        { "16-bit mono", 2, 1, false },
        { "16-bit stereo", 2, 2, false },
        { "float mono", 4, 1, true },
        { "float stereo", 4, 2, true },
        { "float stored as 16-bit", 2, 2, true },
    };

    constexpr int frames = 40000; // more than one write chunk
    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto samples = rampSamples (frames * c.channels);
        std::vector<float> sourceFloats;
        // Float sources are shifted by half a 16-bit step, 1/65536. No 16-bit value can hold that,
        // so a float block that had passed through 16 bits on the way would differ from its
        // source.
        for (int s : samples)
            sourceFloats.push_back (float (s) / 32768.0f + (c.floatSource ? 1.0f / 65536 : 0.0f));
        const Bytes audio = c.floatSource ? float32 (sourceFloats) : pcm16 (samples);
        const auto wavePath = folder.write ("source.wav", WavBuilder().format (c.floatSource ? 3 : 1, c.channels, 22050, c.floatSource ? 32 : 16).data (audio).build());

        MWaveFile wave;
        ASSERT_TRUE (wave.open (wavePath, nullptr, 0));
        wave.close(); // writeTo opens it and closes it again
        bool written = false;
        const auto file = embed (folder, wave, c.format, written);
        EXPECT_TRUE (written);
        EXPECT_FALSE (wave.isOpen());
        const auto sampleBytes = c.format == 4 ? 4 : 2;
        // A header of 24 bytes plus the audio: for 16-bit stereo 24 + 40000 * 2 * 2 = 160024
        // bytes.
        EXPECT_EQ (file.blockEnd - file.blockPosition, 24 + std::int64_t (frames) * c.channels * sampleBytes);

        ASSERT_TRUE (wave.open (wavePath, nullptr, 0));
        std::vector<float> expectedFloats (samples.size());
        std::vector<std::int16_t> expectedInts (samples.size());
        wave.readFloat (expectedFloats.data(), frames);
        // The float read has left the position at the end, so without this seek the 16-bit read
        // would find no frames.
        wave.seek (0);
        wave.readInt16 (expectedInts.data(), frames);

        OpenFile instrument (file.path);
        MEmbeddedSoundFile embedded;
        ASSERT_TRUE (embedded.open ("", instrument.file, file.blockPosition));
        EXPECT_TRUE (embedded.isOpen());
        EXPECT_EQ (embedded.sampleRate(), 22050);
        EXPECT_EQ (embedded.channelCount(), c.channels);
        EXPECT_EQ (embedded.frameCount(), std::uint64_t (frames));
        EXPECT_EQ (embedded.bytesPerSample(), c.format);
        EXPECT_FALSE (embedded.hasSamplerInfo());
        EXPECT_FALSE (embedded.hasLoop());
        EXPECT_TRUE (embedded.path().empty());

        // Asking for more than the block holds must not read the following record.
        std::vector<float> floats (samples.size() + 2, 9.0f);
        embedded.seek (0);
        EXPECT_EQ (embedded.readFloat (floats.data(), frames + 1), std::uint64_t (frames));
        // The buffers have two spare samples, room for one extra stereo frame. The first of them
        // keeps its fill value only if the read stopped at the block's last frame.
        EXPECT_EQ (floats[samples.size()], 9.0f);
        floats.resize (samples.size());
        // A float block must return the source's floats unchanged. A 16-bit block can only return
        // the stored integer over 32768, so 16384 reads as 0.5, also when the source was float.
        if (c.format == 4)
            EXPECT_EQ (floats, expectedFloats);
        else
            for (std::size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ (floats[i], expectedInts[i] / 32768.0f) << i;

        std::vector<std::int16_t> ints (samples.size() + 2, 9);
        embedded.seek (0);
        EXPECT_EQ (embedded.readInt16 (ints.data(), frames + 1), std::uint64_t (frames));
        EXPECT_EQ (ints[samples.size()], 9);
        ints.resize (samples.size());
        EXPECT_EQ (ints, expectedInts);
    }
}

// writeTo leaves the source as it found it: closed in the round trip above, open here. Its result
// is false when the audio can't be read or the format isn't one it writes.
TEST (EmbeddedSoundFile, WriteToKeepsAnOpenSourceOpenAndStopsOnAMissingFile)
{
    TempFolder folder;
    const auto wavePath = folder.write ("source.wav", WavBuilder().format (1, 1, 44100, 16).data (pcm16 ({ 1, 2, 3 })).build());
    MWaveFile wave;
    ASSERT_TRUE (wave.open (wavePath, nullptr, 0));
    bool written = false;
    embed (folder, wave, 2, written);
    EXPECT_TRUE (written);
    EXPECT_TRUE (wave.isOpen());

    MWaveFile missing;
    // This open fails and its result is ignored, since writeTo has to cope with a source that has
    // no file behind it.
    missing.open (folder.file ("gone.wav"), nullptr, 0);
    const auto file = embed (folder, missing, 2, written);
    EXPECT_FALSE (written);
    EXPECT_EQ (file.blockEnd - file.blockPosition, 24); // the header alone

    // Format 3 is neither 16-bit (2) nor float (4), so even a readable source is refused.
    embed (folder, wave, 3, written);
    EXPECT_FALSE (written);
}

// The byte offset of a frame depends on the sample size. Frame 10 of the stereo block lies 40
// bytes into 16-bit audio but 80 bytes into float audio, and both must give samples 20 and 21.
TEST (EmbeddedSoundFile, SeekPositionsTheNextReadByFormat)
{
    TempFolder folder;
    for (std::int32_t format : { 2, 4 })
    {
        // Sample k of the block holds k, so a read shows where it started.
        std::vector<int> samples;
        std::vector<float> floats;
        for (int k = 0; k < 200; ++k)
        {
            samples.push_back (k);
            // Dividing by a power of two is exact here, so the float block converts back to k in
            // the 16-bit read.
            floats.push_back (static_cast<float> (k) / 32768.0f);
        }
        Bytes bytes (1000, 0);
        const Bytes header = blockHeader (format, 44100, 2, 100);
        const Bytes audio = format == 2 ? pcm16 (samples) : float32 (floats);
        bytes.insert (bytes.end(), header.begin(), header.end());
        bytes.insert (bytes.end(), audio.begin(), audio.end());
        OpenFile instrument (folder.write ("seek.qdx", bytes));
        MEmbeddedSoundFile embedded;
        ASSERT_TRUE (embedded.open ("", instrument.file, 1000));
        embedded.seek (10);
        std::int16_t frame[2] {};
        ASSERT_EQ (embedded.readInt16 (frame, 1), 1u);
        EXPECT_EQ (frame[0], 20) << format;
        EXPECT_EQ (frame[1], 21) << format;
    }
}

// Each case has one thing wrong, and the reason text is compared word for word, so a refusal for
// some other cause fails the test too.
TEST (EmbeddedSoundFile, RefusesBadHeadersAndBlocksLargerThanTheFile)
{
    struct Case
    {
        const char* name;
        Bytes header;
        // Number of zero bytes placed after the header as audio.
        std::size_t dataBytes;
        const char* reason;
    };
    // Ten float stereo frames need 10 * 8 = 80 bytes, so 79 is the closest size that must fail.
    // With 2^62 frames the same product is 2^65, which wraps to 0 in 64 bits; a check that
    // multiplied first would accept it.
    const Case cases[] = {
        { "format 3", blockHeader (3, 44100, 1, 10), 40, "has its block at byte 16 in format 3, neither 16-bit (2) nor float (4)" },
        { "0 channels", blockHeader (2, 44100, 0, 10), 40, "has its block at byte 16 with 0 channels; 1 or 2 play" },
        { "3 channels", blockHeader (2, 44100, 3, 10), 60, "has its block at byte 16 with 3 channels; 1 or 2 play" },
        { "sample rate 0", blockHeader (2, 0, 1, 10), 20, "has its block at byte 16 with sample rate 0 Hz" },
        { "negative sample rate", blockHeader (2, -44100, 1, 10), 20, "has its block at byte 16 with sample rate -44100 Hz" },
        { "one frame short", blockHeader (4, 44100, 2, 10), 79, "has its block at byte 16 claiming 10 frames, more than the file holds" },
        { "frame count whose byte size overflows", blockHeader (4, 44100, 2, 1ull << 62), 80,
          "has its block at byte 16 claiming 4611686018427387904 frames, more than the file holds" },
        { "truncated header", Bytes (20, 0), 0, "has its block at byte 16 cut short" },
    };
    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Sixteen bytes precede the header, hence the "byte 16" in every reason.
        Bytes bytes (16, 0);
        bytes.insert (bytes.end(), c.header.begin(), c.header.end());
        bytes.resize (bytes.size() + c.dataBytes, 0);
        OpenFile instrument (folder.write ("bad.qdx", bytes));
        MEmbeddedSoundFile embedded;
        EXPECT_FALSE (embedded.open ("", instrument.file, 16));
        EXPECT_EQ (embedded.openFailure(), c.reason);
        EXPECT_FALSE (embedded.isOpen());
        // After a refused open a read reports no frames and leaves the buffer as it was.
        float buffer[4] = { 5, 5, 5, 5 };
        EXPECT_EQ (embedded.readFloat (buffer, 1), 0u);
        EXPECT_EQ (buffer[0], 5.0f);
    }

    MEmbeddedSoundFile noFile;
    EXPECT_FALSE (noFile.open ("", nullptr, 0));

    // The exact size opens.
    Bytes exact = blockHeader (4, 44100, 2, 10);
    exact.resize (exact.size() + 80, 0);
    OpenFile instrument (folder.write ("exact.qdx", exact));
    MEmbeddedSoundFile embedded;
    EXPECT_TRUE (embedded.open ("", instrument.file, 0));
}

// Many sources can read through one handle, so each must keep its own frame position and not rely
// on where the handle stands.
TEST (EmbeddedSoundFile, SourcesSharingAHandleKeepTheirOwnPositions)
{
    TempFolder folder;
    std::vector<int> samples;
    for (int i = 0; i < 100; ++i)
        samples.push_back (i);
    Bytes bytes = blockHeader (2, 44100, 1, 100);
    const Bytes audio = pcm16 (samples);
    bytes.insert (bytes.end(), audio.begin(), audio.end());
    const auto path = folder.write ("shared.qdx", bytes);

    OpenFile loaderHandle (path);
    MEmbeddedSoundFile first, second;
    ASSERT_TRUE (first.open ("", loaderHandle.file, 0));
    ASSERT_TRUE (second.open ("", loaderHandle.file, 0));
    first.seek (5);
    second.seek (50);
    std::int16_t a[2], b[2];
    ASSERT_EQ (first.readInt16 (a, 2), 2u);
    ASSERT_EQ (second.readInt16 (b, 2), 2u);
    EXPECT_EQ (a[0], 5);
    EXPECT_EQ (a[1], 6);
    EXPECT_EQ (b[0], 50);
    ASSERT_EQ (first.readInt16 (a, 1), 1u); // continues after its own last read
    EXPECT_EQ (a[0], 7);

    // Reads leave the handle's own position alone, for the loader walking the file.
    platform::seekFile (loaderHandle.file, 3);
    first.seek (90);
    float f[20] = {};
    // Only frames 90 to 99 are left, so 10 of the 20 requested arrive.
    EXPECT_EQ (first.readFloat (f, 20), 10u);
    EXPECT_EQ (f[0], 90 / 32768.0f);
    // Offset 3 lies inside the header, a place where no audio read could have left the handle by
    // chance.
    EXPECT_EQ (platform::tellFile (loaderHandle.file), 3);
}

// The file is a 24-byte header and 12 stereo frames of 4 bytes, 72 bytes in all. Any shorter
// length must be refused, because a block that claims more than the file holds isn't shortened to
// fit.
TEST (EmbeddedSoundFile, SurvivesEveryTruncation)
{
    TempFolder folder;
    Bytes full = blockHeader (2, 44100, 2, 12);
    full.resize (full.size() + 48, 0x42);
    for (std::size_t length = 0; length <= full.size(); ++length)
    {
        OpenFile instrument (folder.write ("cut.qdx", Bytes (full.begin(), full.begin() + static_cast<std::ptrdiff_t> (length))));
        MEmbeddedSoundFile embedded;
        const bool opened = embedded.open ("", instrument.file, 0);
        EXPECT_EQ (opened, length == full.size()) << length;
        if (opened)
        {
            std::vector<float> floats (24);
            EXPECT_EQ (embedded.readFloat (floats.data(), 12), 12u);
        }
    }
}
