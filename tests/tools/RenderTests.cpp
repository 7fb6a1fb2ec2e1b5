/*
 * Runs the render and pack tools as separate processes and checks what they leave behind: exit
 * codes, messages and WAV files. SetUp packs a small instrument from an SFZ text and writes a
 * short song as a MIDI file into a temporary folder; the tests render that pair, mostly through
 * run(), and read the result back as samples or raw bytes. Frame counts and time windows follow
 * from the song's tempo map, so the song and these numbers have to change together. Comparisons of
 * whole files rely on a fixed seed, because one group picks its sample at random.
 */
#include "tests/tools/ToolTestSupport.h"

#include "engine/MInstrument.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

using namespace orvello::tools::testing;

namespace
{
// Quoted once here, because the tests build each command line by joining strings.
const std::string render = quoted (std::string (ORVELLO_RENDER_EXE));
const std::string pack = quoted (std::string (ORVELLO_PACK_EXE));

// Root mean square, summed in double so that seconds of small squares keep their precision. An
// empty vector gives 0.0 instead of dividing zero by zero, so a file without frames fails a
// "louder than" check just as silence does.
double rms (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float s : samples)
        sum += static_cast<double> (s) * s;
    return samples.empty() ? 0.0 : std::sqrt (sum / static_cast<double> (samples.size()));
}

// Debug builds of the framework announce its version on stderr.
int messageLines (const std::string& err)
{
    int lines = 0;
    std::istringstream stream (err);
    // With start position 0, rfind can match only at the beginning of the line, so a message that
    // mentions "JUCE v" further on still counts. A blank line counts as a message too.
    for (std::string line; std::getline (stream, line);)
        lines += line.rfind ("JUCE v", 0) == 0 ? 0 : 1;
    return lines;
}

// The largest absolute sample over all channels, where 1.0 is full scale; 0 when the file has no
// frames.
float peakOf (const ReadWave& wave)
{
    float peak = 0.0f;
    for (const auto& channel : wave.data)
        for (const float v : channel)
            peak = std::max (peak, std::abs (v));
    return peak;
}

// The last frame of any channel at or above the level, -1 when none is.
std::int64_t lastFrameAtOrAbove (const ReadWave& wave, float level)
{
    std::int64_t last = -1;
    // Each channel is searched backwards and only down to the best frame found so far. A hit sets
    // last to i, which also ends the inner loop, so the result can only grow from channel to
    // channel.
    for (const auto& channel : wave.data)
        for (std::int64_t i = wave.frames - 1; i > last; --i)
            if (std::abs (channel[(size_t) i]) >= level)
                last = i;
    return last;
}

// A small instrument: a sine zone per octave in the main group, a "Total Random" group of three
// different sines on key 72, and a group routed to aux bus 1 on key 84.
class RenderFixture : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can take the packed
    // instrument and the MIDI file for granted.
    void SetUp() override
    {
        std::filesystem::create_directories (folder / "samples");
        // The takes are sines of 300, 450 and 600 Hz: a different random choice on key 72 gives
        // different samples in the output.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE (TestWave::sine (300.0 + 150.0 * i, 44100).write (folder / ("samples/take" + std::to_string (i) + ".wav")));
        // The loop lets a held key sound on past the end of the sample, which the test of a note
        // without note-off needs.
        auto looped = TestWave::sine (261.6256, 44100);
        looped.rootKey = 60;
        looped.loopStart = 10000;
        looped.loopEnd = 10000 + 8432;
        ASSERT_TRUE (looped.write (folder / "samples/c4.wav"));
        // Sample paths are relative to the SFZ file. The three random ranges meet at 0.33 and 0.66
        // and together cover 0 to 1, so each draw finds a take. The instrument has three groups, a
        // number that a message in the state test repeats.
        writeFile (folder / "small.sfz", R"(
<group> ampeg_release=0.2
<region> sample=samples/c4.wav lokey=0 hikey=71 pitch_keycenter=60
<group> ampeg_release=0.05
<region> sample=samples/take0.wav key=72 lorand=0 hirand=0.33
<region> sample=samples/take1.wav key=72 lorand=0.33 hirand=0.66
<region> sample=samples/take2.wav key=72 lorand=0.66 hirand=1
<group> output=1
<region> sample=samples/take1.wav key=84 loop_mode=no_loop
)");
        const auto packed = runCommand (pack + " " + quoted (folder / "small.sfz") + " -o " + quoted (instrument) + " --memory");
        ASSERT_EQ (packed.exitCode, 0) << packed.err;

        // Up to beat 2 a beat lasts 0.5 s, after it 1 s, so a beat b from 2 on falls at 1 + (b -
        // 2) seconds: beat 5 is at 4 s. The test that drives the engine directly repeats this
        // formula and has to follow a change of tempo here.
        song.tempos = { { 0.0, 120.0 }, { 2.0, 60.0 } };
        song.note (60, 100, 0.0, 1.0);   // 0 s .. 0.5 s
        song.note (64, 80, 1.0, 1.5);    // 0.5 s .. 1.5 s: crosses the tempo change at beat 2 (1 s)
        // Six separate draws at beats 3 to 4.25, which is 2 s to 3.25 s. Each note lasts 0.2 beats
        // and the next starts after 0.25, so two of them are never held at once.
        for (int i = 0; i < 6; ++i)
            song.note (72, 90, 3.0 + 0.25 * i, 0.2);  // after beat 2 a beat lasts 1 s
        song.note (84, 110, 5.0, 0.5);  // 4 s .. 4.5 s: the last event
        ASSERT_TRUE (song.write (midi));
    }

    // Options go before the three paths and are passed on as they are, so a caller has to quote a
    // path or a name inside them itself.
    ToolRun run (const std::string& options, const std::filesystem::path& output)
    {
        return runCommand (render + " --quiet " + options + " " + quoted (instrument) + " " + quoted (midi) + " " + quoted (output));
    }

    // Has to stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    TemporaryFolder folder;
    std::filesystem::path instrument = folder / "small.qdx";
    std::filesystem::path midi = folder / "song.mid";
    TestSong song;
};

TEST_F (RenderFixture, WritesTheRequestedFormatForTheSongAndItsTail)
{
    // The same song written with 0 as the format argument. Its case below expects the same end at
    // 4.5 s, so the tempo change has to take effect in this form as well.
    const auto singleTrack = folder / "single.mid";
    ASSERT_TRUE (song.write (singleTrack, 0));
    struct Case
    {
        std::string options;
        int channels, bits;
        bool floatingPoint;
        double rate, tail;
        bool format0;
    };
    // Each bus is a stereo pair, so 3 buses make 6 channels, and without --bits the samples are
    // 32-bit float. The expected length for the second case is (4.5 + 0.5) * 48000 = 240000
    // frames. The block size of 100 does not divide the length of its case, 286650 frames, which
    // must come out exact all the same.
    const Case cases[] = {
        { "--seed 1 --tail 2", 2, 32, true, 44100.0, 2.0, false },
        { "--seed 1 --bits 16 --sample-rate 48000 --tail 0.5", 2, 16, false, 48000.0, 0.5, false },
        { "--seed 1 --bits 24 --block-size 100 --buses 3 --tail 2", 6, 24, false, 44100.0, 2.0, false },
        { "--seed 1 --tail 1", 2, 32, true, 44100.0, 1.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        const auto output = folder / "out.wav";
        const auto result = c.format0 ? runCommand (render + " --quiet " + c.options + " " + quoted (instrument) + " "
                                                    + quoted (singleTrack) + " " + quoted (output))
                                      : run (c.options, output);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto wave = readWave (output);
        ASSERT_TRUE (wave.ok);
        EXPECT_EQ (wave.channels, c.channels);
        EXPECT_EQ (wave.bitsPerSample, c.bits);
        EXPECT_EQ (wave.floatingPoint, c.floatingPoint);
        EXPECT_EQ (wave.sampleRate, c.rate);
        // The last note-off at 4.5 s (tempo map applied), then the tail.
        EXPECT_EQ (wave.frames, static_cast<std::int64_t> (std::ceil ((4.5 + c.tail) * c.rate)));
        // A file of the right length and format could still be silent; this rules that out.
        EXPECT_GT (rms (wave.data[0]), 0.01);
    }
}

// Repeats the tool's work by hand: the same instrument, seed and block size, with events queued at
// the same offsets, must give the same samples. The loop takes its length from the rendered file,
// so this test says nothing about where the render ends.
TEST_F (RenderFixture, AudioMatchesTheEngineDrivenDirectly)
{
    const auto output = folder / "out.wav";
    const auto result = run ("--seed 7 --block-size 64", output);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto wave = readWave (output);
    ASSERT_TRUE (wave.ok);

    MInstrument engine;
    ASSERT_TRUE (engine.readInstrumentFile (instrument.string()));
    for (auto* group : engine.groups)
        group->updateZones();
    // Seeded after loading and right before the first block, so that a draw made while loading
    // could not shift the sequence that chooses the takes. The number has to equal the --seed
    // above.
    MInstrument::seedRandom (7);
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> events;
    for (const auto& e : song.events)
    {
        // The song's tempo map in seconds, then rounded to the nearest frame. The note-off of key
        // 64 at beat 2.5 gives 1.5 s and frame 66150.
        const double seconds = e.beat < 2.0 ? e.beat * 0.5 : 1.0 + (e.beat - 2.0);
        events.emplace_back (std::llround (seconds * 44100.0), e.bytes);
    }
    // Sorted by frame alone, and stably: events on one frame, such as the note-off of key 60 and
    // the note-on of key 64 at beat 1, keep the order they have in the song.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<float> left (64), right (64);
    float* channels[] = { left.data(), right.data() };
    std::size_t next = 0;
    double worst = 0.0;
    // The step of 64 has to match --block-size and the size of the two buffers, since the engine
    // is called once for each block.
    for (std::int64_t start = 0; start < wave.frames; start += 64)
    {
        // The last block is shorter when the length is no multiple of 64; without this limit the
        // comparison would read past the end of the file's samples.
        const int frames = static_cast<int> (std::min<std::int64_t> (64, wave.frames - start));
        for (; next < events.size() && events[next].first < start + frames; ++next)
        {
            const auto& bytes = events[next].second;
            // The engine wants the offset within the block, from 0 to frames - 1. Frame 66150 lies
            // in the block that starts at 66112 and gets offset 38. Three bytes are read from each
            // event, so the song may hold no shorter messages here.
            engine.queueEvent ({ bytes[0], bytes[1], bytes[2], static_cast<std::int32_t> (events[next].first - start) });
        }
        // Called after all events of the block are queued; one queued later would sound a block
        // late.
        engine.render (channels, 2, frames);
        for (int i = 0; i < frames; ++i)
        {
            worst = std::max (worst, (double) std::abs (left[(size_t) i] - wave.data[0][(size_t) (start + i)]));
            worst = std::max (worst, (double) std::abs (right[(size_t) i] - wave.data[1][(size_t) (start + i)]));
        }
    }
    EXPECT_LT (worst, 1.0e-6);
}

// Both tools run inside "inner" while the SFZ file and its samples lie one folder up. The
// instrument is written to yet another place than its source, so the sample paths must not be
// resolved against the wrong folder.
TEST_F (RenderFixture, RelativePathsWithParentStepsFindTheSamples)
{
    std::filesystem::create_directories (folder / "inner");
    const auto result = runCommand ("cd " + quoted (folder / "inner") + " && " + pack + " ../small.sfz -o small.qdx && " + render
                                    + " --quiet --seed 1 small.qdx ../song.mid out.wav");
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_GT (rms (readWave (folder / "inner/out.wav").data[0]), 0.01);
}

// Whole files are compared, header included. Seeds 42 and 43 must differ in at least one of the
// six draws; with three takes of about equal chance they would agree in all six about once in 729
// pairs. After a change to the random sequence, an equal pair can therefore be chance.
TEST_F (RenderFixture, SeedMakesTheRandomChoiceRepeatable)
{
    const auto a = folder / "a.wav", b = folder / "b.wav", c = folder / "c.wav";
    ASSERT_EQ (run ("--seed 42", a).exitCode, 0);
    ASSERT_EQ (run ("--seed 42", b).exitCode, 0);
    ASSERT_EQ (run ("--seed 43", c).exitCode, 0);
    EXPECT_TRUE (readFile (a) == readFile (b));
    EXPECT_FALSE (readFile (a) == readFile (c));
}

// Four buses give eight channels: bus n uses channels 2n and 2n + 1, so Main is 0 and 1, and Aux 1
// is 2 and 3.
TEST_F (RenderFixture, AuxBusCarriesOnlyItsGroup)
{
    const auto output = folder / "buses.wav";
    ASSERT_EQ (run ("--seed 1 --buses 4 --tail 2", output).exitCode, 0);
    const auto wave = readWave (output);
    ASSERT_EQ (wave.channels, 8);
    // Loudness of one channel between two times in seconds. It assumes 44100 Hz and a window that
    // lies within the file: the 4.5 s song and the 2 s tail reach 6.5 s, enough for the window up
    // to 6.0 below.
    const auto second = [&] (int channel, double from, double to)
    {
        const auto& d = wave.data[(size_t) channel];
        return rms (std::vector<float> (d.begin() + (long) (from * 44100), d.begin() + (long) (to * 44100)));
    };
    // Key 84 (4 s .. 4.5 s) is routed to Aux 1 and also heard on Main; nothing else reaches Aux 1.
    EXPECT_GT (second (2, 4.05, 4.45), 0.01);
    // The window stays 50 ms inside the note at both ends, so neither its start nor its release
    // weighs on the result.
    EXPECT_GT (second (3, 4.05, 4.45), 0.01);
    EXPECT_GT (second (0, 4.05, 4.45), 0.01);
    EXPECT_LT (second (2, 0.0, 3.9), 1.0e-6);
    // Channels 4 to 7 belong to buses that no group is routed to; they have to exist in the file
    // and stay silent.
    for (int channel = 4; channel < 8; ++channel)
        EXPECT_LT (second (channel, 0.0, 6.0), 1.0e-6) << channel;
}

// All three renders use seed 3. With another seed the takes could differ, and neither the ratio
// nor the equality of files would mean anything.
TEST_F (RenderFixture, ParametersAndSavedStateChangeTheSound)
{
    const auto plain = folder / "plain.wav", quieter = folder / "quieter.wav", restored = folder / "restored.wav";
    const auto state = folder / "state.bin";
    ASSERT_EQ (run ("--seed 3", plain).exitCode, 0);
    const auto withParam = run ("--seed 3 --param 2=-6.0206 --save-state " + quoted (state), quieter);
    ASSERT_EQ (withParam.exitCode, 0) << withParam.err;
    // A gain of -6.0206 dB is 10^(-6.0206 / 20) = 0.5, so halving shows directly in the ratio of
    // the two loudness values.
    const double ratio = rms (readWave (quieter).data[0]) / rms (readWave (plain).data[0]);
    EXPECT_NEAR (ratio, 0.5, 0.01);

    // The saved state carries the gain; restoring it gives the same audio without the parameter.
    ASSERT_TRUE (std::filesystem::exists (state));
    const auto withState = run ("--seed 3 --state " + quoted (state), restored);
    ASSERT_EQ (withState.exitCode, 0) << withState.err;
    EXPECT_TRUE (readFile (restored) == readFile (quieter));
}

// Each case breaks one thing and leaves the rest valid, so the message can come from that fault
// only. All share one output path, which no case may create.
TEST_F (RenderFixture, ErrorsNameTheFileExitNonZeroAndLeaveNoOutput)
{
    writeFile (folder / "notes.txt", "not a MIDI file");
    writeFile (folder / "fake.qdx", "QDX! nothing");
    writeFile (folder / "missing.sfz", "<region> sample=samples/gone.wav key=60\n");
    // The sample has to exist while the instrument is packed and is deleted afterwards. That
    // leaves an instrument that names a file which is gone when it is rendered.
    std::filesystem::copy_file (folder / "samples/take2.wav", folder / "samples/gone.wav");
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "missing.sfz") + " -o " + quoted (folder / "gone.qdx")).exitCode, 0);
    std::filesystem::remove (folder / "samples/gone.wav");

    const auto output = folder / "out.wav";
    const auto q = [] (const std::filesystem::path& p) { return quoted (p); };
    struct Case
    {
        std::string arguments, message;
        int exitCode;
    };
    // Exit code 2 stands for a command line that cannot be used: a bad --bits or --buses, or a
    // path left out. Code 1 stands for what goes wrong with usable arguments: files, states, and
    // parameters that are unknown or out of range.
    const Case cases[] = {
        { q (folder / "none.qdx") + " " + q (midi) + " " + q (output), (folder / "none.qdx").string(), 1 },
        { q (folder / "fake.qdx") + " " + q (midi) + " " + q (output), "not an instrument file", 1 },
        { q (instrument) + " " + q (folder / "none.mid") + " " + q (output), (folder / "none.mid").string(), 1 },
        { q (instrument) + " " + q (folder / "notes.txt") + " " + q (output), "is not a standard MIDI file", 1 },
        { q (instrument) + " " + q (midi) + " " + q (folder / "no folder/out.wav"), "cannot write", 1 },
        { q (folder / "gone.qdx") + " " + q (midi) + " " + q (output), "missing sample " + (folder / "samples/gone.wav").string(), 1 },
        { "--bits 8 " + q (instrument) + " " + q (midi) + " " + q (output), "--bits takes 16, 24 or 32f", 2 },
        { "--buses 17 " + q (instrument) + " " + q (midi) + " " + q (output), "--buses", 2 },
        { "--param 999=1 " + q (instrument) + " " + q (midi) + " " + q (output), "no parameter with ID or name \"999\"", 1 },
        { "--param 2=100 " + q (instrument) + " " + q (midi) + " " + q (output), "takes", 1 },
        { "--state " + q (folder / "notes.txt") + " " + q (instrument) + " " + q (midi) + " " + q (output), "is not a state of this plug-in", 1 },
        { q (instrument) + " " + q (midi), "give INSTRUMENT.qdx", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = runCommand (render + " --quiet " + c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        // Only failures with code 1 are held to a single message line; for code 2 the number of
        // lines is left open.
        if (c.exitCode == 1)
        {
            EXPECT_EQ (messageLines (result.err), 1) << result.err;
        }
    }
    EXPECT_FALSE (std::filesystem::exists (output));
    // Looks for left-over files with "partial" in their name beside the output path. The iterator
    // does not go into subfolders.
    for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
        EXPECT_EQ (entry.path().filename().string().find ("partial"), std::string::npos) << entry.path();
}

// Without --tail the tool has to find the end itself. The first half checks a sound that dies
// away, the second one that never does.
TEST_F (RenderFixture, WithoutTailTheRenderEndsWhenTheSoundHasEnded)
{
    // The song's last note-off at 4.5 s, then the release of its group.
    const auto output = folder / "out.wav";
    const auto result = run ("--seed 1", output);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto wave = readWave (output);
    ASSERT_TRUE (wave.ok);
    // -96 dBFS as a linear level, about 0.0000158.
    const float quiet = std::pow (10.0f, -96.0f / 20.0f);
    std::int64_t lastLoud = -1;
    for (const auto& channel : wave.data)
        for (std::int64_t i = 0; i < wave.frames; ++i)
            if (std::abs (channel[(size_t) i]) >= quiet)
                lastLoud = std::max (lastLoud, i);
    // 4.5 s is frame 198450. The last audible frame has to lie after it, or the release would have
    // been cut off.
    EXPECT_GT (lastLoud, 4.5 * 44100);
    // frames - lastLoud - 1 is the number of frames after the last audible one. It has to be at
    // least 100 ms, 4410 frames, and may exceed that by up to 512, room for a render that stops at
    // the end of a block.
    EXPECT_GE (wave.frames - lastLoud - 1, 4410);
    EXPECT_LE (wave.frames - lastLoud - 1, 4410 + 512);

    // A looped note that is never released ends 60 s after the last event.
    TestSong held;
    // A bare note-on for key 60 with no note-off. At 120 beats a minute, the MIDI default, beat 1
    // is 0.5 s, so the limit of 60 s ends the file at 60.5 s, or 2668050 frames.
    held.events.push_back ({ 1.0, { 0x90, 60, 100 } });
    ASSERT_TRUE (held.write (folder / "held.mid"));
    const auto endless = runCommand (render + " --quiet --seed 1 " + quoted (instrument) + " " + quoted (folder / "held.mid") + " "
                                     + quoted (output));
    ASSERT_EQ (endless.exitCode, 0) << endless.err;
    const auto capped = readWave (output);
    ASSERT_TRUE (capped.ok);
    EXPECT_EQ (capped.frames, static_cast<std::int64_t> (std::ceil (60.5 * 44100)));
    // The last 100 ms still sound: the file ended because of the limit and not because the note
    // had faded.
    EXPECT_GT (rms (std::vector<float> (capped.data[0].end() - 4410, capped.data[0].end())), 0.01);
}

TEST_F (RenderFixture, WithoutTailTheRenderWaitsForTheEffectsToRingOut)
{
    // A 50 ms note (its release 50 ms) into a delay of 0.25 s and feedback 0.5: quiet gaps of
    // 0.15 s between echoes, each 6 dB down, so echoes stay above -96 dBFS for seconds.
    TestSong shortNote;
    shortNote.note (72, 127, 0.0, 0.1);
    ASSERT_TRUE (shortNote.write (folder / "short.mid"));
    const std::string delay = "--seed 1 --param 201=1 --param 405=0.25 --param 406=0.5 --param 407=0.5 ";
    // Checks with EXPECT because ASSERT can only be used in a function that returns void. A failed
    // render shows again in the ok flags tested after both calls.
    const auto renderTo = [&] (const std::string& options, const std::filesystem::path& output)
    {
        const auto result = runCommand (render + " --quiet " + delay + options + " " + quoted (instrument) + " "
                                        + quoted (folder / "short.mid") + " " + quoted (output));
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return readWave (output);
    };
    const auto automatic = renderTo ("", folder / "automatic.wav");
    // The reference: a tail of 8 s outlasts the echoes, so the frame where they drop below the
    // limit can be measured here and held against the automatic end.
    const auto fixed = renderTo ("--tail 8", folder / "fixed.wav");
    ASSERT_TRUE (automatic.ok && fixed.ok);

    const float quiet = std::pow (10.0f, -96.0f / 20.0f);
    const auto lastLoud = lastFrameAtOrAbove (fixed, quiet);
    ASSERT_GT (lastLoud, 2 * 44100);   // the eighth echo, 2 s on, is still about -48 dBFS
    EXPECT_GT (automatic.frames, lastLoud + 4410);
    // The wait ends with the bound: 18 delay times and the filters' 30 ms after the voice
    // (its 0.1 s), then the quiet 100 ms.
    EXPECT_LT (automatic.frames, static_cast<std::int64_t> ((0.1 + 18 * 0.25 + 0.03 + 0.1) * 44100) + 2 * 512);
    // Compares the automatic render with the start of the longer one. The fixed file lasts 8.05 s
    // and the automatic one was just bounded below 5 s, so the second range is long enough. Equal
    // samples mean that the automatic end only cuts the file and changes nothing before it.
    EXPECT_TRUE (std::equal (automatic.data[0].begin(), automatic.data[0].end(), fixed.data[0].begin()));
}

// The plain render with the same seed is the yardstick for all gains, so its peak has to stay
// below full scale for the arithmetic to hold.
TEST_F (RenderFixture, GainScalesTheRenderAndClippingEndsWithTheGainThatAvoidsIt)
{
    const auto plain = folder / "plain.wav", output = folder / "out.wav";
    ASSERT_EQ (run ("--seed 5 --tail 1", plain).exitCode, 0);
    const auto quieter = run ("--seed 5 --tail 1 --gain -6.0206", output);
    ASSERT_EQ (quieter.exitCode, 0) << quieter.err;
    EXPECT_EQ (messageLines (quieter.err), 0) << quieter.err;
    EXPECT_NEAR (rms (readWave (output).data[0]) / rms (readWave (plain).data[0]), 0.5, 0.001);

    // Too loud: the instrument's clipping holds full scale; the note gives count, peak and gain.
    const auto loud = run ("--seed 5 --tail 1 --gain 30", output);
    ASSERT_EQ (loud.exitCode, 0) << loud.err;
    EXPECT_LE (peakOf (readWave (output)), 1.0f);
    const auto at = loud.err.find (" samples clipped (peak +");
    ASSERT_NE (at, std::string::npos) << loud.err;
    // The count stands right before the phrase found: the search for a space runs backwards from
    // the character ahead of it, and the number starts one further on. If the message began with
    // the number, rfind would give npos and the + 1 would wrap to 0, the start of the text.
    EXPECT_GT (std::stoll (loud.err.substr (loud.err.rfind (' ', at - 1) + 1)), 1000);
    const auto gainAt = loud.err.find ("--gain ");
    ASSERT_NE (gainAt, std::string::npos) << loud.err;
    // 7 is the length of "--gain " with its space; stod stops at the first character after the
    // number.
    const double suggested = std::stod (loud.err.substr (gainAt + 7));
    // The peak the loud render would have without clipping. A plain peak of 0.25 is -12.04 dB, so
    // 17.96 dB at a gain of 30, and the gain that just avoids clipping is 30 - 17.96 = 12.04. The
    // tolerance of 0.11 dB leaves room for a rounded suggestion.
    const double peakDb = 20.0 * std::log10 (peakOf (readWave (plain))) + 30.0;
    EXPECT_NEAR (suggested, 30.0 - peakDb, 0.11);

    const auto avoided = run ("--seed 5 --tail 1 --gain " + std::to_string (suggested), output);
    ASSERT_EQ (avoided.exitCode, 0);
    EXPECT_EQ (avoided.err.find ("clipped"), std::string::npos) << avoided.err;
    EXPECT_LT (peakOf (readWave (output)), 1.0f);
    // The suggestion must not be overcautious either: 0.97 is about 0.26 dB below full scale.
    EXPECT_GT (peakOf (readWave (output)), 0.97f);
}

TEST_F (RenderFixture, QuietPrintsNothingOnSuccess)
{
    const auto output = folder / "out.wav";
    const auto quiet = run ("--seed 1 --tail 0", output);
    ASSERT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.out, "");
    EXPECT_EQ (messageLines (quiet.err), 0) << quiet.err;
    // Built by hand because run() always adds --quiet. With no tail the song ends at its last
    // note-off, hence 4.50 s.
    const auto talking = runCommand (render + " --seed 1 --tail 0 " + quoted (instrument) + " " + quoted (midi) + " " + quoted (output));
    EXPECT_NE (talking.out.find ("Rendered 4.50 s of audio"), std::string::npos) << talking.out;
}

// One reference file serves the whole test: every way of writing must deliver the same audio, so
// the seed and the tail are the same throughout.
TEST_F (RenderFixture, OutputGoesWhereThePathLeadsAndFailuresSayWhy)
{
    const auto reference = folder / "reference.wav";
    ASSERT_EQ (run ("--seed 2 --tail 0.5", reference).exitCode, 0);
    const auto expected = readFile (reference);
    // The first 58 bytes count as the header in the comparison further down, so the file must hold
    // more than that for the comparison to cover any samples.
    ASSERT_GT (expected.size(), 58u);
    const std::string renderArguments = " --quiet --seed 2 --tail 0.5 " + quoted (instrument) + " " + quoted (midi) + " ";

    // Standard output.
    const auto toStdout = runCommand (render + renderArguments + "-");
    ASSERT_EQ (toStdout.exitCode, 0) << toStdout.err;
    EXPECT_TRUE (toStdout.out == expected);

    // A symbolic link: its target receives the file, the link stays.
    writeFile (folder / "target.wav", "old");
    std::filesystem::create_symlink (folder / "target.wav", folder / "link.wav");
    // Writing through the link must not replace the link itself by a new file, which putting a
    // finished file in its place would do.
    ASSERT_EQ (runCommand (render + renderArguments + quoted (folder / "link.wav")).exitCode, 0);
    EXPECT_TRUE (std::filesystem::is_symlink (folder / "link.wav"));
    EXPECT_TRUE (readFile (folder / "target.wav") == expected);

    // A FIFO: the stream's header has sizes of unknown length, the samples are the same.
    const auto fifo = folder / "pipe.wav";
    // Created before either process starts; the shell would otherwise make an ordinary file of
    // that name.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened, so cat reads in the background while
    // the tool writes. The timeouts keep a failure on one side from hanging the test. The tool's
    // status is saved before wait, which would overwrite it, and wait makes sure piped.wav is
    // complete before it is read.
    const auto piped = runCommand ("timeout 60 cat " + quoted (fifo) + " > " + quoted (folder / "piped.wav") + " & timeout 60 " + render
                                   + renderArguments + quoted (fifo) + "; status=$?; wait; exit $status");
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_TRUE (std::filesystem::is_fifo (fifo));
    const auto streamed = readFile (folder / "piped.wav");
    ASSERT_EQ (streamed.size(), expected.size());
    // Bytes 4 to 7 of a RIFF file hold its size, which cannot be filled in afterwards on a stream
    // that allows no seeking.
    EXPECT_EQ (streamed.substr (4, 4), std::string (4, '\xFF'));
    EXPECT_TRUE (streamed.substr (58) == expected.substr (58));

    // A full device behind a link, a folder: the failure with its reason, the path left alone.
    std::filesystem::create_symlink ("/dev/full", folder / "full.wav");
    std::filesystem::create_directory (folder / "a folder");
    struct Case
    {
        std::string arguments, message;
    };
    // On Linux /dev/full refuses every write with "No space left on device". The message has to
    // name the link that was given and not its target. In the last case the audio path is fine and
    // only the state cannot be written, which must fail the run as well.
    const Case failures[] = {
        { renderArguments + quoted (folder / "full.wav"), "cannot write " + (folder / "full.wav").string() + ": No space left on device" },
        { renderArguments + quoted (folder / "a folder"), "cannot write " + (folder / "a folder").string() + ": it is a folder" },
        { " --save-state " + quoted (folder / "a folder") + renderArguments + quoted (folder / "out.wav"),
          "cannot write " + (folder / "a folder").string() + ": it is a folder" },
    };
    for (const auto& c : failures)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = runCommand (render + c.arguments);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
    }
    // Cleaning up after a failure must not remove what stood at the path before.
    EXPECT_TRUE (std::filesystem::is_symlink (folder / "full.wav"));
    EXPECT_TRUE (std::filesystem::is_directory (folder / "a folder"));
}

// Only what the plug-in refuses is refused; what it leaves alone is noted.
TEST_F (RenderFixture, StatesArePlayedAsThePluginRestoresThem)
{
    const auto state = folder / "state.bin", output = folder / "out.wav";
    ASSERT_EQ (run ("--seed 1 --tail 0 --param 1=0.5 --save-state " + quoted (state), output).exitCode, 0);
    const auto saved = readFile (state);
    // A state starts with the instrument's path and a zero byte; the + 1 keeps that byte in the
    // prefix.
    const auto path = saved.substr (0, saved.find ('\0') + 1);

    writeFile (folder / "one.sfz", "<region> sample=samples/take0.wav key=60\n");
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "one.sfz") + " -o " + quoted (folder / "one.qdx")).exitCode, 0);
    // This state comes from an instrument with a single region, so it does not fit the three
    // groups of the fixture's instrument.
    ASSERT_EQ (runCommand (render + " --quiet --tail 0 --save-state " + quoted (folder / "one.state") + " " + quoted (folder / "one.qdx")
                           + " " + quoted (midi) + " " + quoted (output))
                   .exitCode,
               0);

    // Returns a copy of the saved state with one value overwritten, at an offset counted from the
    // byte after the path's zero. The type of the argument sets how many bytes change, so 14.0f
    // and an int32_t replace four each. Offset and size have to stay within the blob.
    auto withField = [&] (std::size_t offset, auto value)
    {
        auto blob = saved;
        std::memcpy (blob.data() + path.size() + offset, &value, sizeof (value));
        return blob;
    };
    struct Case
    {
        const char* name;
        std::string blob;
        bool accepted;
        std::string message; // expected in the error output; empty: none
    };
    // The offsets 48 and 596 depend on the layout of the state and have to follow it. The 300
    // extra bytes are counted from after the zero byte. 700 times "x" contains no zero, so no path
    // ends anywhere. C3 28 is not valid UTF-8, because C3 must be followed by a continuation byte;
    // its zero is added separately, as a literal would stop there.
    const Case cases[] = {
        { "saved state with a glide time in ms", saved, true, "" },
        { "path only", path, true, "" },
        { "the instrument's own gain beyond the parameter's range", withField (48, 14.0f), true, "" },
        { "no current group", withField (596, std::int32_t (-1)), true, "" },
        { "bytes after a path", path + std::string (300, '\x7F'), true, "note: the state holds 300 bytes after the instrument path" },
        { "another instrument", readFile (folder / "one.state"), true, "note: the state is not of an instrument with 3 groups: only its settings apply" },
        { "no path", std::string (700, 'x'), false, "is not a state of this plug-in (no instrument path)" },
        { "a path that is no text", std::string ("\xC3\x28") + '\0', false, "is not a state of this plug-in (no instrument path)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeFile (folder / "try.state", c.blob);
        const auto result = run ("--seed 1 --tail 0 --state " + quoted (folder / "try.state"), output);
        EXPECT_EQ (result.exitCode, c.accepted ? 0 : 1) << result.err;
        if (! c.message.empty())
        {
            EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        }
        else
        {
            // A silent case may not print the word "state" at all, which also catches any message
            // that names try.state.
            EXPECT_EQ (result.err.find ("state"), std::string::npos) << result.err;
        }
    }
}

// Number and name have to lead to the same parameter, shown by files that are equal byte for byte
// under one seed.
TEST_F (RenderFixture, ParametersGoByNumberOrNameAndAreListed)
{
    const auto byNumber = folder / "number.wav", byName = folder / "name.wav";
    ASSERT_EQ (run ("--seed 4 --tail 0 --param 3=0.5", byNumber).exitCode, 0);
    const auto named = run ("--seed 4 --tail 0 --param 'pan=0.5'", byName);
    ASSERT_EQ (named.exitCode, 0) << named.err;
    EXPECT_TRUE (readFile (byNumber) == readFile (byName));

    const auto wrong = run ("--param Gain=100", byName);
    EXPECT_NE (wrong.err.find ("parameter \"Gain\" takes -60 to 6 dB, not 100"), std::string::npos) << wrong.err;

    // Listing works without an instrument, a song or an output path.
    const auto listed = runCommand (render + " --list-params");
    ASSERT_EQ (listed.exitCode, 0) << listed.err;
    // Number, name, range and default are separated by tabs, one parameter to a line; checking the
    // line break as well pins the end of the line.
    EXPECT_NE (listed.out.find ("2\tGain\t-60 to 6 dB\tdefault 0\n"), std::string::npos) << listed.out;
    EXPECT_NE (listed.out.find ("405\tDelay Time\t0 to 8 s\tdefault 0\n"), std::string::npos) << listed.out;
    // Counts the lines of the listing. Adding or removing a parameter changes the number and has
    // to be followed here.
    EXPECT_EQ (std::count (listed.out.begin(), listed.out.end(), '\n'), 93);
}
} // namespace
