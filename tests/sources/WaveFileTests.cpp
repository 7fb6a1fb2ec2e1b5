/*
 * Tests MWaveFile against files that WavBuilder puts together in memory and TempFolder writes to
 * disk. Most tests are tables: each row holds a file and what opening it must report, and one loop
 * opens and checks them all. They cover decoding to float and 16-bit, sampler loops, chunk order,
 * refusals with their reasons, seeking and the count of open handles. Reads often ask for more
 * frames than exist, with marked slots behind the expected end to show whether anything was
 * written there. The last tests cut and corrupt a file byte by byte.
 */
#include "sources/MWaveFile.h"
#include "tests/sources/WavBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvello::test;

namespace
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    // One file and its decoded samples, interleaved, as both read calls must return them.
    struct DepthCase
    {
        const char* name;
        WavBuilder file;
        int channels;
        // Size of the container a sample is stored in, not its bit depth: 12-bit audio in 16-bit
        // containers has 2.
        int bytesPerSample;
        std::vector<float> floats;
        // Kept as int so that the literals need no casts; the test widens the 16-bit result before
        // comparing.
        std::vector<int> int16s;
    };

    WavBuilder plain (std::uint16_t tag, int channels, int bits, const Bytes& samples)
    {
        WavBuilder b;
        b.format (tag, channels, 48000, bits).data (samples);
        return b;
    }

    WavBuilder extensible (std::uint16_t sub, int channels, int bits, const Bytes& samples)
    {
        WavBuilder b;
        b.extensibleFormat (sub, channels, 48000, bits).data (samples);
        return b;
    }

    std::vector<DepthCase> depthCases()
    {
        // The largest positive 24-bit sample, 2^23 - 1 over 2^23, just below 1.
        const float top24 = 8388607.0f / 8388608.0f;
        // Integers are scaled by their negative full scale: 8-bit 255 is (255 - 128) / 128 =
        // 0.9921875, or 127 * 256 = 32512 as 16-bit. The largest 32-bit integer rounds to exactly
        // 1.0 as a float. Float samples keep values beyond 1 in readFloat, but readInt16 limits
        // 2.0 to 32767 and -1.5 to -32768 and turns NaN into 0.
        return {
            { "8-bit mono", plain (WavBuilder::pcm, 1, 8, pcm8 ({ 0, 128, 255, 64 })), 1, 1,
              { -1.0f, 0.0f, 0.9921875f, -0.5f }, { -32768, 0, 32512, -16384 } },
            { "8-bit stereo silence", plain (WavBuilder::pcm, 2, 8, pcm8 ({ 128, 128, 128, 128 })), 2, 1,
              { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
            { "16-bit stereo", plain (WavBuilder::pcm, 2, 16, pcm16 ({ -32768, 32767, 1, -1 })), 2, 2,
              { -1.0f, 32767 / 32768.0f, 1 / 32768.0f, -1 / 32768.0f }, { -32768, 32767, 1, -1 } },
            // Truncation toward zero: -1/256 of a 16-bit step gives 0, not -1.
            { "24-bit mono", plain (WavBuilder::pcm, 1, 24, pcm24 ({ 0x7FFFFF, -0x800000, 1, -1, 0x8000, -0x8080 })), 1, 3,
              { top24, -1.0f, 1.0f / 8388608, -1.0f / 8388608, 1.0f / 256, -1.0f / 256 - 1.0f / 65536 },
              { 32767, -32768, 0, 0, 128, -128 } },
            { "32-bit int stereo", plain (WavBuilder::pcm, 2, 32, pcm32 ({ -2147483648LL, 2147483647LL, 65536, -65535 })), 2, 4,
              { -1.0f, 1.0f, 1.0f / 32768, -65535.0f / 2147483648.0f }, { -32768, 32767, 1, 0 } },
            { "32-bit float mono", plain (WavBuilder::ieeeFloat, 1, 32, float32 ({ 0.5f, -1.0f, 1.0f, 2.0f, -1.5f, nan, -0.00001f })), 1, 4,
              { 0.5f, -1.0f, 1.0f, 2.0f, -1.5f, nan, -0.00001f }, { 16384, -32768, 32767, 32767, -32768, 0, 0 } },
            // The bit depth is only precision: samples are read by their container.
            { "12-bit mono in 16-bit containers", WavBuilder().format (WavBuilder::pcm, 1, 48000, 12, 2).data (pcm16 ({ 0x7FF0, -32768, 16 })), 1, 2,
              { 0x7FF0 / 32768.0f, -1.0f, 16 / 32768.0f }, { 0x7FF0, -32768, 16 } },
            { "20-bit stereo in 24-bit containers", WavBuilder().format (WavBuilder::pcm, 2, 48000, 20, 6).data (pcm24 ({ 0x400000, -0x400000 })), 2, 3,
              { 0.5f, -0.5f }, { 16384, -16384 } },
            { "extensible 16-bit mono", extensible (WavBuilder::pcm, 1, 16, pcm16 ({ 1000, -1000 })), 1, 2,
              { 1000 / 32768.0f, -1000 / 32768.0f }, { 1000, -1000 } },
            { "extensible 24-bit stereo", extensible (WavBuilder::pcm, 2, 24, pcm24 ({ 0x400000, -0x400000 })), 2, 3,
              { 0.5f, -0.5f }, { 16384, -16384 } },
            { "extensible float stereo", extensible (WavBuilder::ieeeFloat, 2, 32, float32 ({ 0.25f, -0.75f })), 2, 4,
              { 0.25f, -0.75f }, { 8192, -24576 } },
        };
    }

    // Compares for exact equality. NaN never equals itself, so it needs its own test. The size
    // check returns from this helper before the loop could index past the shorter vector.
    void expectSameFloats (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i)
        {
            if (std::isnan (expected[i]))
                EXPECT_TRUE (std::isnan (actual[i])) << "sample " << i;
            else
                EXPECT_EQ (actual[i], expected[i]) << "sample " << i;
        }
    }
}

TEST (WaveFile, DecodesEachSampleFormat)
{
    TempFolder folder;
    for (auto& c : depthCases())
    {
        SCOPED_TRACE (c.name);
        const auto path = folder.write ("depth.wav", c.file.build());
        MWaveFile wave;
        ASSERT_TRUE (wave.open (path, nullptr, 0));
        EXPECT_EQ (wave.channelCount(), c.channels);
        EXPECT_EQ (wave.sampleRate(), 48000);
        EXPECT_EQ (wave.bytesPerSample(), c.bytesPerSample);
        // The expected vectors count samples, so two channels halve the number of frames.
        const auto frames = c.floats.size() / static_cast<std::size_t> (c.channels);
        ASSERT_EQ (wave.frameCount(), frames);

        // One frame more than the file holds: only the real frames are delivered.
        std::vector<float> floats (c.floats.size() + static_cast<std::size_t> (c.channels), 7.0f);
        wave.seek (0);
        EXPECT_EQ (wave.readFloat (floats.data(), frames + 1), frames);
        // The last slot belongs to the extra frame that was asked for, so it must still hold the
        // fill value.
        EXPECT_EQ (floats.back(), 7.0f);
        floats.resize (c.floats.size());
        expectSameFloats (floats, c.floats);

        std::vector<std::int16_t> ints (c.int16s.size() + static_cast<std::size_t> (c.channels), 7);
        // Goes back to the start, as the float read has used up the frames.
        wave.seek (0);
        EXPECT_EQ (wave.readInt16 (ints.data(), frames + 1), frames);
        EXPECT_EQ (ints.back(), 7);
        ints.resize (c.int16s.size());
        EXPECT_EQ (std::vector<int> (ints.begin(), ints.end()), c.int16s);
    }
}

// Each file here must be refused without leaving a handle open or a source that still delivers
// samples.
TEST (WaveFile, RefusesUnsupportedAndMalformedFormats)
{
    const Bytes someData = pcm16 ({ 1, 2, 3, 4 });
    struct Case
    {
        const char* name;
        Bytes file;
    };
    // 14 bytes are two short of the 16 that the basic format fields take.
    Bytes shortFormat = WavBuilder().chunk ("fmt ", Bytes (14, 1)).data (someData).build();
    Bytes notRiff = WavBuilder().format (WavBuilder::pcm, 1, 44100, 16).data (someData).build();
    // Spoils the first letter of "RIFF"; the same is done below to byte 11, the last letter of
    // "WAVE".
    notRiff[0] = 'X';
    Bytes notWave = WavBuilder().format (WavBuilder::pcm, 1, 44100, 16).data (someData).build();
    notWave[11] = 'X';
    // The sizes in the block align cases: two 24-bit channels need 6 bytes a frame, so 3 can't
    // hold them, and with 0 bits there is nothing to work out a missing align from. An extensible
    // tag on a plain 16-byte body has no sub-format to read.
    const std::vector<Case> cases = {
        { "ADPCM", WavBuilder().format (2, 1, 44100, 4).data (someData).build() },
        { "double float", WavBuilder().format (WavBuilder::ieeeFloat, 1, 44100, 64).data (someData).build() },
        { "extensible ADPCM", WavBuilder().extensibleFormat (2, 1, 44100, 16).data (someData).build() },
        { "extensible foreign GUID", WavBuilder().extensibleFormat (WavBuilder::pcm, 1, 44100, 16, false).data (someData).build() },
        { "extensible without extension", WavBuilder().format (WavBuilder::extensible, 1, 44100, 16).data (someData).build() },
        { "6 channels", WavBuilder().format (WavBuilder::pcm, 6, 44100, 16).data (someData).build() },
        { "0 channels", WavBuilder().format (WavBuilder::pcm, 0, 44100, 16).data (someData).build() },
        { "block align 0 and 0 bits", WavBuilder().format (WavBuilder::pcm, 2, 44100, 0, 0).data (someData).build() },
        { "block align below frame size", WavBuilder().format (WavBuilder::pcm, 2, 44100, 24, 3).data (someData).build() },
        { "format chunk too short", shortFormat },
        { "not RIFF", notRiff },
        { "not WAVE", notWave },
        { "empty file", Bytes {} },
    };

    TempFolder folder;
    // The count is shared by all MWaveFile objects, so tests compare with its value at the start
    // instead of with 0.
    const int openBefore = MWaveFile::openFileCount();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MWaveFile wave;
        EXPECT_FALSE (wave.open (folder.write ("bad.wav", c.file), nullptr, 0));
        EXPECT_FALSE (wave.isOpen());
        // A file that was opened and then refused must be closed again at once, not when the
        // object is destroyed.
        EXPECT_EQ (MWaveFile::openFileCount(), openBefore);
        float buffer[8] = { 5, 5, 5, 5, 5, 5, 5, 5 };
        EXPECT_EQ (wave.readFloat (buffer, 2), 0u);
        EXPECT_EQ (buffer[0], 5.0f);
    }
    MWaveFile missing;
    EXPECT_FALSE (missing.open (folder.file ("missing.wav"), nullptr, 0));
    // The path is kept although the open failed, so a caller can still tell which file is missing.
    EXPECT_EQ (missing.path(), folder.file ("missing.wav"));
}

TEST (WaveFile, ReportsRootKeyAndFirstLoopOfSamplerChunk)
{
    struct Case
    {
        const char* name;
        WavBuilder file;
        bool hasLoop;
        // loopEnd is one past the last frame played, and 64 bits wide because 0xFFFFFFFF + 1
        // doesn't fit into 32.
        std::uint64_t loopStart, loopEnd;
    };
    // 12000 samples, which makes 6000 frames in the stereo cases.
    const Bytes audio = pcm16 (std::vector<int> (2 * 6000, 0));
    std::vector<Case> cases;
    // The chunk names the last frame a loop plays; the reported end is one past it.
    cases.push_back ({ "one loop", WavBuilder().format (1, 2, 44100, 16).sampler (60, { { 1000, 5000 } }).data (audio), true, 1000, 5001 });
    // Of several loops only the first is reported: 10 to 20 as stored becomes 10 to 21.
    cases.push_back ({ "two loops", WavBuilder().format (1, 2, 44100, 16).sampler (60, { { 10, 20 }, { 30, 40 } }).data (audio), true, 10, 21 });
    // The stored count can't be relied on. A million with a single record in the chunk still
    // yields that record, while in the two cases that follow a count without records and a
    // negative count yield no loop.
    cases.push_back ({ "count larger than the chunk", WavBuilder().format (1, 2, 44100, 16).sampler (60, { { 7, 9 } }, 1000000).data (audio), true, 7, 10 });
    cases.push_back ({ "count without records", WavBuilder().format (1, 2, 44100, 16).sampler (60, {}, 3).data (audio), false, 0, 0 });
    cases.push_back ({ "negative count", WavBuilder().format (1, 2, 44100, 16).sampler (60, { { 7, 9 } }, -1).data (audio), false, 0, 0 });
    cases.push_back ({ "after the data", WavBuilder().format (1, 2, 44100, 16).data (audio).sampler (60, { { 1000, 5000 } }), true, 1000, 5001 });
    // Mono 8-bit with an odd frame count: the sampler chunk follows the pad byte.
    cases.push_back ({ "after odd-sized data", WavBuilder().format (1, 1, 44100, 8).data (Bytes (6001, 128)).sampler (60, { { 1000, 5000 } }), true, 1000, 5001 });
    // ... or directly, when the writer left the pad byte out.
    cases.push_back ({ "after odd-sized data without pad byte",
                       WavBuilder().format (1, 1, 44100, 8).chunk ("data", Bytes (6001, 128), {}, false).sampler (60, { { 1000, 5000 } }), true, 1000, 5001 });
    // Drum files mark "to the end" with 0xFFFFFFFF, which must not wrap to 0.
    cases.push_back ({ "end 0xFFFFFFFF", WavBuilder().format (1, 2, 44100, 16).sampler (60, { { 0, -1 } }).data (audio), true, 0, 0x100000000ull });

    TempFolder folder;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MWaveFile wave;
        ASSERT_TRUE (wave.open (folder.write ("smpl.wav", c.file.build()), nullptr, 0));
        // Sampler info is separate from the loop: the chunk's root key is valid even where no loop
        // is found.
        EXPECT_TRUE (wave.hasSamplerInfo());
        EXPECT_EQ (wave.rootKey(), 60);
        EXPECT_EQ (wave.hasLoop(), c.hasLoop);
        EXPECT_EQ (wave.loopStart(), c.loopStart);
        EXPECT_EQ (wave.loopEnd(), c.loopEnd);
        // At least, because the odd-sized 8-bit files have 6001 frames.
        EXPECT_GE (wave.frameCount(), 6000u);
    }

    MWaveFile tuned;
    // The fraction is a part of a semitone in units of 1/2^32: 0xC0000000 is 0.75, hence 75 cents.
    ASSERT_TRUE (tuned.open (folder.write ("tuned.wav", WavBuilder().format (1, 1, 44100, 16).sampler (60, {}, {}, 0xC0000000u).data (audio).build()), nullptr, 0));
    EXPECT_DOUBLE_EQ (tuned.pitchFractionCents(), 75.0);

    MWaveFile plainFile;
    ASSERT_TRUE (plainFile.open (folder.write ("plain.wav", WavBuilder().format (1, 1, 44100, 16).data (audio).build()), nullptr, 0));
    EXPECT_FALSE (plainFile.hasSamplerInfo());
    EXPECT_FALSE (plainFile.hasLoop());
}

// The reader has to walk the chunks, step over those it doesn't use and limit the audio to what is
// really in the file.
TEST (WaveFile, FindsTheAudioWhateverChunksSurroundIt)
{
    // Six 16-bit samples are 12 bytes: 6 mono frames or 3 stereo frames, the counts used in the
    // table.
    const std::vector<int> ramp = { 100, 200, 300, 400, 500, 600 };
    const Bytes ramp16 = pcm16 (ramp);
    struct Case
    {
        const char* name;
        Bytes file;
        int channels;
        std::uint64_t frames;
    };
    // A declared size is only an upper limit: 1000000 or 0xFFFFFFFF still gives the 6 frames
    // present, and 13 bytes at 4 a frame give 3, with the odd byte dropped. The hand-written fmt
    // body is 17 bytes with no pad byte, so the data chunk starts at an odd offset and is missed
    // by a reader that always skips to an even one.
    const std::vector<Case> cases = {
        { "PAD chunk before data", WavBuilder().format (1, 2, 44100, 16).chunk ("PAD ", Bytes (4044, 0)).data (ramp16).build(), 2, 3 },
        { "inst of size 7 before data", WavBuilder().format (1, 1, 44100, 16).chunk ("inst", Bytes (7, 0x55)).data (ramp16).build(), 1, 6 },
        { "odd LIST before data", WavBuilder().format (1, 1, 44100, 16).chunk ("LIST", Bytes (13, 'x')).data (ramp16).build(), 1, 6 },
        { "odd LIST without pad byte before data", WavBuilder().format (1, 1, 44100, 16).chunk ("LIST", Bytes (13, 'x'), {}, false).data (ramp16).build(), 1, 6 },
        { "odd fmt without pad byte", WavBuilder().chunk ("fmt ", [] { auto f = Bytes { 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0 }; f.resize (17, 0); return f; }(), {}, false).data (ramp16).build(), 1, 6 },
        { "cue and LIST after data", WavBuilder().format (1, 2, 44100, 16).data (ramp16).chunk ("cue ", Bytes (28, 0)).chunk ("LIST", Bytes (24, 'y')).build(), 2, 3 },
        { "data size not a multiple of the frame", WavBuilder().format (1, 2, 44100, 16).data (ramp16, 13).chunk ("LIST", Bytes (24, 'y')).build(), 2, 3 },
        { "data declared past the end of the file", WavBuilder().format (1, 1, 44100, 16).data (ramp16, 1000000).build(), 1, 6 },
        { "data size 0xFFFFFFFF", WavBuilder().format (1, 1, 44100, 16).data (ramp16, 0xFFFFFFFFu).build(), 1, 6 },
        { "RIFF size 0xFFFFFFFF", WavBuilder().format (1, 1, 44100, 16).data (ramp16).build (0xFFFFFFFFu), 1, 6 },
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MWaveFile wave;
        ASSERT_TRUE (wave.open (folder.write ("chunks.wav", c.file), nullptr, 0));
        EXPECT_EQ (wave.channelCount(), c.channels);
        EXPECT_EQ (wave.frameCount(), c.frames);
        // Eight slots hold the largest request, 4 stereo frames, and -7 is a value the ramp
        // doesn't contain.
        std::vector<std::int16_t> samples (8, -7);
        wave.seek (0);
        const std::uint64_t request = c.channels == 1 ? 7 : 4; // one frame more than any case holds
        EXPECT_EQ (wave.readInt16 (samples.data(), request), c.frames);
        // Never reads the bytes of a following chunk as audio.
        const auto count = static_cast<std::size_t> (c.frames) * static_cast<std::size_t> (c.channels);
        // Runs over the whole buffer: audio up to count, the fill value after it. ramp is indexed
        // only below count, which is at most its 6 entries.
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ (samples[i], i < count ? ramp[i] : -7) << "sample " << i;
    }
}

// Files without a format or without audio would play an endless silence or a constant:
// they are refused, saying why.
// A loop after the audio would hold its last frame for ever: the file reports none. The
// loop's type is passed on for the tools to tell (zones loop forward).
TEST (WaveFile, DropsALoopAfterTheAudioAndReportsTheLoopType)
{
    struct Case
    {
        const char* name;
        // First and last frame as the chunk stores them, both played.
        std::int32_t start, end;
        std::uint32_t type;
        // beyond marks a loop that was in the file but dropped, which hasLoop alone can't tell
        // from a file without one.
        bool hasLoop, beyond;
    };
    // The audio is 1000 frames long, so 999 is the last valid start and 1000 the first one
    // dropped. Only the start decides: a loop from 999 to 1500 is kept although its end lies past
    // the audio.
    const Case cases[] = {
        { "forward", 100, 900, 0, true, false },
        { "alternating", 100, 900, 1, true, false },
        { "backward", 100, 900, 2, true, false },
        { "starting at the last frame", 999, 1500, 0, true, false },
        { "after the audio", 1000000, 2000000, 0, false, true },
        { "just after the audio", 1000, 1200, 0, false, true },
    };
    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MWaveFile wave;
        const auto file = WavBuilder().format (1, 1, 44100, 16).sampler (60, { { c.start, c.end } }, {}, 0, c.type)
                              .data (pcm16 (std::vector<int> (1000, 0))).build();
        ASSERT_TRUE (wave.open (folder.write ("loop.wav", file), nullptr, 0));
        EXPECT_EQ (wave.hasLoop(), c.hasLoop);
        EXPECT_EQ (wave.loopBeyondData(), c.beyond);
        EXPECT_EQ (wave.loopType(), c.type);
    }
}

// openFailure must name the actual cause, and the texts are compared in full, so a change of
// wording in the reader has to be repeated here.
TEST (WaveFile, RefusesFilesWithoutUsableAudioSayingWhy)
{
    struct Case
    {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Bytes audio = pcm16 ({ 1, 2, 3, 4 });
    // Writes the format fields as pairs of value and width: tag 1, one channel, the rate, a byte
    // rate of 0, align 2 and 16 bits. WavBuilder::format takes the rate as an int, which can't
    // hold 2^31.
    auto monoAtRate = [&] (std::uint32_t rate) {
        Bytes body;
        for (const auto& [value, bytes] : { std::pair<std::uint64_t, int> { 1, 2 }, { 1, 2 }, { rate, 4 }, { 0, 4 }, { 2, 2 }, { 16, 2 } })
            appendLittleEndian (body, value, bytes);
        return WavBuilder().chunk ("fmt ", body).data (audio).build();
    };
    // A RIFF size of 4 covers only the word "WAVE", so the chunks behind it don't count. A LIST
    // chunk that claims 0xFFFFFFF0 bytes hides everything after it, and the reason then names that
    // chunk too. Audio placed before the format isn't accepted, since the data chunk is looked for
    // after it.
    const std::vector<Case> cases = {
        { "no chunks", WavBuilder().build(), "has no \"fmt \" chunk" },
        { "RIFF size 4", WavBuilder().format (1, 1, 22050, 16).data (audio).build (4), "has no \"fmt \" chunk" },
        { "LIST chunk past the end before fmt", WavBuilder().chunk ("LIST", Bytes (10, 0), 0xFFFFFFF0u).format (1, 1, 22050, 16).data (audio).build(),
          "has no \"fmt \" chunk (the \"LIST\" chunk at byte 12 claims 4294967280 bytes, past the end of the file)" },
        { "truncated chunk header", [] { auto b = WavBuilder().build(); b.insert (b.end(), { 'f', 'm', 't' }); return b; }(), "has no \"fmt \" chunk" },
        { "no data", WavBuilder().format (1, 1, 22050, 16).build(), "has no \"data\" chunk after its \"fmt \" chunk" },
        { "data before fmt", WavBuilder().data (audio).format (1, 1, 22050, 16).build(), "has no \"data\" chunk after its \"fmt \" chunk" },
        { "sample rate 0", monoAtRate (0), "has sample rate 0 Hz" },
        { "sample rate 2^31", monoAtRate (0x80000000u), "has sample rate 2147483648 Hz" },
        { "block align 60000", WavBuilder().format (1, 1, 44100, 16, 60000).data (audio).build(),
          "has block align 60000, which does not fit 1 channel(s) of 16 bits" },
        { "6 channels", WavBuilder().format (1, 6, 44100, 16).data (audio).build(), "has 6 channels; 1 or 2 play" },
        { "not RIFF", Bytes { 'X', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' }, "is not a RIFF/WAVE file" },
    };
    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MWaveFile wave;
        EXPECT_FALSE (wave.open (folder.write ("bad.wav", c.file), nullptr, 0));
        EXPECT_EQ (wave.openFailure(), c.reason);
        EXPECT_FALSE (wave.isOpen());
    }

    MWaveFile good;
    ASSERT_TRUE (good.open (folder.write ("good.wav", WavBuilder().format (1, 1, 22050, 16).data (audio).build()), nullptr, 0));
    EXPECT_EQ (good.openFailure(), "") << "a successful open forgets the last failure";
}

// An align of 0 is accepted when channels and bits give the frame size: 2 * 24 / 8 = 6 bytes.
TEST (WaveFile, ComputesAZeroBlockAlignFromChannelsAndBits)
{
    TempFolder folder;
    MWaveFile wave;
    ASSERT_TRUE (wave.open (folder.write ("align.wav", WavBuilder().format (1, 2, 44100, 24, 0).data (pcm24 ({ 1 << 22, -(1 << 22), 0, 0 })).build()), nullptr, 0));
    EXPECT_EQ (wave.frameCount(), 2u); // 12 bytes at 6 bytes a frame
    float frame[2] = {};
    ASSERT_EQ (wave.readFloat (frame, 1), 1u);
    // 1 << 22 is half of the 24-bit full scale of 1 << 23.
    EXPECT_EQ (frame[0], 0.5f);
    EXPECT_EQ (frame[1], -0.5f);
}

// Covers reads of 200000 frames in one call, reads that carry on from the last one, and seeks into
// the middle, close to the end and far past it.
TEST (WaveFile, ReadsLongRequestsInPiecesAndFromAnyFrame)
{
    // A ramp whose value is its sample index: any misplaced piece shows.
    constexpr int frames = 200000;
    // Two channels, so frame f starts at sample 2 * f; the indices below all follow from that.
    std::vector<int> samples (2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int> (i % 65536) - 32768;

    TempFolder folder;
    for (int bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        std::vector<int> scaled = samples;
        // Moves the 16-bit value into the upper two bytes of a 24-bit sample. 32767 * 256 =
        // 8388352 still fits, and both depths then decode to the same numbers, so one set of
        // checks serves both.
        if (bits == 24)
            for (auto& s : scaled)
                s *= 256;
        const auto path = folder.write ("long.wav", WavBuilder().format (1, 2, 44100, bits).data (bits == 16 ? pcm16 (scaled) : pcm24 (scaled)).build());
        MWaveFile wave;
        ASSERT_TRUE (wave.open (path, nullptr, 0));

        std::vector<std::int16_t> ints (samples.size());
        EXPECT_EQ (wave.readInt16 (ints.data(), frames), static_cast<std::uint64_t> (frames)); // no seek: starts at frame 0
        // Stops at the first wrong sample, as a single misplaced piece would otherwise report
        // thousands.
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ (ints[i], samples[i]) << "sample " << i;

        std::vector<float> floats (2 * 1000, 0.0f);
        wave.seek (150000);
        EXPECT_EQ (wave.readFloat (floats.data(), 1000), 1000u);
        // Frame 150000 is sample 300000. The 1000 frames read end with sample 301999, so the next
        // read must begin with 302000.
        EXPECT_EQ (floats[0], samples[300000] / 32768.0f);
        EXPECT_EQ (floats[1999], samples[301999] / 32768.0f);
        EXPECT_EQ (wave.readFloat (floats.data(), 1000), 1000u); // continues where it stopped
        EXPECT_EQ (floats[0], samples[302000] / 32768.0f);

        // A long read from a later frame, asking past the end: decoded in one run.
        std::vector<float> tail (2 * frames, 1.0f);
        wave.seek (1001);
        // Asks for 200000 frames from frame 1001, where only 198999 are left.
        EXPECT_EQ (wave.readFloat (tail.data(), frames), static_cast<std::uint64_t> (frames - 1001));
        for (std::size_t i = 0; i < 2 * (frames - 1001); ++i)
            ASSERT_EQ (tail[i], samples[2002 + i] / 32768.0f) << "sample " << i;
        // The first slot after the delivered samples still holds its fill value.
        EXPECT_EQ (tail[2 * (frames - 1001)], 1.0f);

        wave.seek (frames - 10);
        EXPECT_EQ (wave.readFloat (floats.data(), 1000), 10u);
        // A frame number this large can't be turned into a byte offset without overflow; the read
        // must find nothing rather than land somewhere inside the file.
        wave.seek (std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ (wave.readFloat (floats.data(), 1000), 0u);
    }
}

// The count has to follow the handles exactly through open, close, reopen and destruction,
// including calls repeated on the same object.
TEST (WaveFile, CountsOpenFiles)
{
    TempFolder folder;
    const auto path = folder.write ("count.wav", WavBuilder().format (1, 1, 44100, 16).data (pcm16 ({ 1, 2, 3 })).build());
    const int base = MWaveFile::openFileCount();
    {
        MWaveFile a, b;
        ASSERT_TRUE (a.open (path, nullptr, 0));
        ASSERT_TRUE (b.open (path, nullptr, 0));
        EXPECT_EQ (MWaveFile::openFileCount(), base + 2);
        ASSERT_TRUE (a.open (path, nullptr, 0)); // opening again replaces the handle
        EXPECT_EQ (MWaveFile::openFileCount(), base + 2);

        a.close();
        // Closing twice lowers the count once; only b is open after this.
        a.close();
        EXPECT_EQ (MWaveFile::openFileCount(), base + 1);
        std::int16_t sample = 0;
        EXPECT_EQ (a.readInt16 (&sample, 1), 0u);

        // reopen takes no path: it uses the one given to the earlier open.
        a.reopen();
        EXPECT_TRUE (a.isOpen());
        // On a file that is already open this must not take a second handle, so the count stays at
        // a and b.
        a.reopen();
        EXPECT_EQ (MWaveFile::openFileCount(), base + 2);
        // Frame 1 holds the second sample, 2, which shows that the reopened file can be read and
        // positioned.
        a.seek (1);
        EXPECT_EQ (a.readInt16 (&sample, 1), 1u);
        EXPECT_EQ (sample, 2);
    }
    EXPECT_EQ (MWaveFile::openFileCount(), base); // destructors close
}

// Instruments may store paths from any system, so both slashes count as separators on every
// platform, and in a mixed path the last of either kind decides.
TEST (WaveFile, FileNameIsTheLastPathComponent)
{
    struct Case
    {
        const char* path;
        const char* fileName;
    };
    const Case cases[] = {
        { "/samples/piano/C4.wav", "C4.wav" },
        { "D:\\Samples\\Piano\\C4.wav", "C4.wav" },
        { "Piano/sub\\C4.wav", "C4.wav" },
        { "C4.wav", "" }, // no separator: the stored name stays as it was
    };
    for (const auto& c : cases)
    {
        MWaveFile wave;
        // The result is ignored: the name comes from the path alone, whether or not such a file
        // can be opened.
        wave.open (c.path, nullptr, 0);
        EXPECT_EQ (wave.getFileName(), c.fileName) << c.path;
    }
}

namespace
{
    // Opens the file and reads every frame it claims into a buffer of exactly
    // that size, so the sanitizer flags any read or write beyond it.
    void openAndReadAll (const std::string& path)
    {
        MWaveFile wave;
        // Refusing a damaged file is a correct outcome; only a file that opens has to keep its
        // promises.
        if (! wave.open (path, nullptr, 0))
            return;
        const auto frames = wave.frameCount();
        // Limits the buffers allocated below. A damaged header that leads to a huge frame count
        // fails here, and the assertion leaves the helper before any memory is requested.
        ASSERT_LE (frames, 1u << 20);
        const auto samples = static_cast<std::size_t> (frames) * static_cast<std::size_t> (wave.channelCount());
        std::vector<float> floats (samples);
        std::vector<std::int16_t> ints (samples);
        wave.seek (0);
        // A damaged file may deliver fewer frames than it claims, but never more than were asked
        // for.
        EXPECT_LE (wave.readFloat (floats.data(), frames), frames);
        wave.seek (0);
        EXPECT_LE (wave.readInt16 (ints.data(), frames), frames);
        (void) wave.hasLoop();
    }

    // A file of 288 bytes that takes the reader through as many paths as possible: 24-bit stereo,
    // odd chunks with pad bytes before and after the audio, and two loops. Its 40 samples are 20
    // frames of 6 bytes, and the largest, 3900000, fits into 24 bits.
    Bytes richFile()
    {
        std::vector<int> audio;
        for (int i = 0; i < 40; ++i)
            audio.push_back (i * 100000);
        return WavBuilder()
            .format (1, 2, 44100, 24)
            .chunk ("PAD ", Bytes (5, 0))
            .sampler (64, { { 2, 15 }, { 3, 4 } })
            .data (pcm24 (audio))
            .chunk ("LIST", Bytes (9, 'z'))
            .build();
    }
}

// Cuts the file at each length from 0 to its full size, so every header, field and pad byte is
// once the place where the data ends.
TEST (WaveFile, SurvivesEveryTruncation)
{
    const Bytes full = richFile();
    TempFolder folder;
    const int base = MWaveFile::openFileCount();
    for (std::size_t length = 0; length <= full.size(); ++length)
    {
        SCOPED_TRACE (length);
        openAndReadAll (folder.write ("cut.wav", Bytes (full.begin(), full.begin() + static_cast<std::ptrdiff_t> (length))));
    }
    // Whether a cut file was refused or read, no handle may stay open.
    EXPECT_EQ (MWaveFile::openFileCount(), base);

    // A cut inside the audio keeps the whole frames that are there.
    const std::size_t dataStart = full.size() - 120 - 18; // 120 audio bytes, then the padded LIST chunk
    MWaveFile wave;
    // 20 bytes of audio remain: three frames of 6 bytes, and 2 bytes of a fourth that is dropped.
    ASSERT_TRUE (wave.open (folder.write ("cut.wav", Bytes (full.begin(), full.begin() + static_cast<std::ptrdiff_t> (dataStart + 20))), nullptr, 0));
    EXPECT_EQ (wave.frameCount(), 3u);
}

// Replaces one byte at a time with five values, which gives 288 * 5 = 1440 files.
TEST (WaveFile, SurvivesCorruptionOfAnyByte)
{
    const Bytes original = richFile();
    TempFolder folder;
    for (std::size_t position = 0; position < original.size(); ++position)
    {
        // Both ends of the byte range, 1, and the two values around the sign bit: in the top byte
        // of a size or count these give tiny, huge and negative numbers.
        for (std::uint8_t value : { 0x00, 0x01, 0x7F, 0x80, 0xFF })
        {
            SCOPED_TRACE (testing::Message() << "byte " << position << " = " << int (value));
            // Starts from the intact file each time, so damage doesn't add up and the trace names
            // the one byte responsible.
            Bytes corrupted = original;
            corrupted[position] = value;
            openAndReadAll (folder.write ("corrupt.wav", corrupted));
        }
    }
}
