/*
 * Checks the demo generator end to end through command-line programs. A fixture runs it into a
 * folder before each test, and the tests then judge the instrument and the song it left there. One
 * test reads the instrument's JSON description, another packs that description back, and the rest
 * render audio and measure its samples. Single notes are written to a MIDI file first and take the
 * same render path as the song, with a fixed seed so that two renders can be compared.
 */
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace orvello::tools::testing;

namespace
{
const std::string demo = quoted (std::string (ORVELLO_DEMO_EXE));
const std::string info = quoted (std::string (ORVELLO_INFO_EXE));
const std::string pack = quoted (std::string (ORVELLO_PACK_EXE));
const std::string render = quoted (std::string (ORVELLO_RENDER_EXE));

class Demo : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // half-made demo.
    void SetUp() override
    {
        const auto made = runCommand (demo + " " + quoted (folder / "out"));
        ASSERT_EQ (made.exitCode, 0) << made.err;
    }

    /** The left channel of a 32-bit float render, so that samples beyond full scale stay visible. */
    std::vector<float> renderLeft (const std::filesystem::path& midi, const std::string& options = {})
    {
        // Each render overwrites this file. The samples come back as a copy, so an earlier result
        // stays valid after the next render.
        const auto output = folder / "render.wav";
        const auto rendered = runCommand (render + " --quiet --seed 1 --bits 32f " + options + " " + quoted (instrument) + " "
                                          + quoted (midi) + " " + quoted (output));
        EXPECT_EQ (rendered.exitCode, 0) << rendered.err;
        auto wave = readWave (output);
        return wave.ok ? wave.data[0] : std::vector<float>();
    }

    std::vector<float> renderNote (int key, int velocity, double beats, const std::string& options = {})
    {
        TestSong single;
        single.note (key, velocity, 0.0, beats);
        const auto midi = folder / "note.mid";
        EXPECT_TRUE (single.write (midi));
        return renderLeft (midi, options);
    }

    // Must stay the first member: the two paths below are initialised from it, in order of
    // declaration.
    TemporaryFolder folder;
    std::filesystem::path instrument = folder / "out/Demo.qdx";
    std::filesystem::path song = folder / "out/demo.mid";
};

// The end is clamped to the sample count, so the default runs to the end; an empty range gives 0.
float peakOf (const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min (to, samples.size()); ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return peak;
}

// The floor keeps silence finite: a level of 0 gives -180 dB instead of minus infinity.
double decibels (float level) { return 20.0 * std::log10 (std::max (level, 1.0e-9f)); }

TEST_F (Demo, InstrumentHasAZonePerMinorThirdInTwoLoopedLayersAndAReleaseGroup)
{
    const auto described = runCommand (info + " " + quoted (instrument) + " --json");
    ASSERT_EQ (described.exitCode, 0) << described.err;
    const auto json = juce::JSON::parse (juce::String (described.out));
    EXPECT_TRUE ((bool) json["embedded"]);
    ASSERT_EQ (json["groups"].getArray()->size(), 2);

    std::set<int> roots;
    int soft = 0, hard = 0;
    for (const auto& zone : *json["groups"][0]["zones"].getArray())
    {
        roots.insert ((int) zone["rootKey"]);
        EXPECT_EQ ((int) zone["playMode"], 2);
        EXPECT_LT ((juce::int64) zone["loopStart"], (juce::int64) zone["loopEnd"]);
        EXPECT_LE ((juce::int64) zone["loopEnd"], (juce::int64) zone["endFrame"]);
        ((int) zone["velocityLow"] == 1 ? soft : hard) += 1;
    }
    // Keys 36 to 96 in steps of 3 make (96 - 36) / 3 + 1 = 21 roots. With a soft and a hard zone
    // on each, that is 42 zones, one fewer than the 43 embedded blocks expected below.
    EXPECT_EQ (roots.size(), 21u);
    EXPECT_EQ (*roots.begin(), 36);
    EXPECT_EQ (*roots.rbegin(), 96);
    for (const int root : roots)
        EXPECT_EQ ((root - 36) % 3, 0);
    EXPECT_EQ (soft, 21);
    EXPECT_EQ (hard, 21);
    EXPECT_EQ ((int) json["groups"][1]["releaseTrigger"], 1);

    const auto shown = runCommand (info + " " + quoted (instrument));
    EXPECT_NE (shown.out.find ("Embedded blocks: 43"), std::string::npos);
    EXPECT_NE (shown.out.find ("16-bit, 44100 Hz, 1 channel,"), std::string::npos);
}

TEST_F (Demo, EmbeddedInstrumentSurvivesTheJsonRoundTripByteForByte)
{
    const auto copy = folder / "out/Copy.qdx";
    // A shell reports the last command of a pipe, so this exit code is pack's; a fault in info's
    // output has to show in the byte comparison.
    const auto run = runCommand (info + " " + quoted (instrument) + " --json | " + pack + " - -o " + quoted (copy));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (readFile (copy) == readFile (instrument));
}

TEST_F (Demo, SongRendersWithSoundAndQuietTail)
{
    const auto output = folder / "demo.wav";
    const auto rendered = runCommand (render + " --quiet --seed 1 " + quoted (instrument) + " " + quoted (song) + " " + quoted (output));
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    const auto wave = readWave (output);
    ASSERT_TRUE (wave.ok);
    EXPECT_GT (wave.frames, 10 * 44100);
    float peak = 0.0f, tailPeak = 0.0f;
    // The tail is roughly the last 4410 frames, a tenth of a second at 44100 Hz.
    for (std::int64_t i = 0; i < wave.frames; ++i)
    {
        const float v = std::abs (wave.data[0][(size_t) i]);
        peak = std::max (peak, v);
        if (i > wave.frames - 4410)
            tailPeak = std::max (tailPeak, v);
    }
    EXPECT_GT (peak, 0.1f);
    EXPECT_LE (peak, 1.0f);
    EXPECT_LT (tailPeak, 0.01f);
}
TEST_F (Demo, SongPeaksNearMinusThreeDecibelsWithoutClipping)
{
    const auto left = renderLeft (song);
    ASSERT_FALSE (left.empty());
    // The bounds of -4 and -2 dB are peaks of about 0.63 and 0.79 of full scale.
    const double peak = decibels (peakOf (left));
    EXPECT_GT (peak, -4.0);
    EXPECT_LT (peak, -2.0);
}

// A tone that starts at full amplitude clicks; the top notes rise fastest.
TEST_F (Demo, NotesRiseWithoutAClick)
{
    const struct
    {
        int key, velocity;
    } notes[] = { { 36, 40 }, { 60, 100 }, { 84, 110 }, { 96, 127 } };
    for (const auto& note : notes)
    {
        SCOPED_TRACE ("key " + std::to_string (note.key) + ", velocity " + std::to_string (note.velocity));
        const auto left = renderNote (note.key, note.velocity, 1.0);
        const float peak = peakOf (left);
        // The limit below is a share of this peak, so a silent render has to fail first.
        ASSERT_GT (peak, 0.01f);
        // The first quarter millisecond.
        EXPECT_LT (peakOf (left, 0, 11), 0.1f * peak);
    }
}

// The key-off knock must be heard over the tone's own release, after a short note as well as
// after a chord held for a bar.
TEST_F (Demo, ReleaseGroupIsHeardAfterShortAndHeldNotes)
{
    const struct
    {
        int key, velocity;
        double beats;   // at 120 BPM
    } notes[] = { { 72, 110, 0.5 }, { 48, 70, 4.0 }, { 60, 64, 6.0 } };
    for (const auto& note : notes)
    {
        SCOPED_TRACE ("key " + std::to_string (note.key) + ", held " + std::to_string (note.beats) + " beats");
        const auto full = renderNote (note.key, note.velocity, note.beats);
        const auto withoutRelease = renderNote (note.key, note.velocity, note.beats, "--param \"Group 2 Gain=-60\"");
        ASSERT_EQ (full.size(), withoutRelease.size());

        // With the same seed, the two renders differ by the release group alone. At -60 dB a
        // thousandth of it remains in the second, so the difference is practically the whole
        // knock.
        std::vector<float> knock (full.size());
        for (std::size_t i = 0; i < full.size(); ++i)
            knock[i] = full[i] - withoutRelease[i];
        // A beat lasts half a second: 0.5 beats end at frame 11025, 4 beats at 88200.
        const auto off = static_cast<std::size_t> (note.beats * 0.5 * 44100.0);
        const auto window = off + 4410;
        EXPECT_LT (peakOf (knock, 0, off), 1.0e-6f) << "the release group sounded before the note-off";
        // Within a tenth of a second after the note-off, the knock may peak at most 8 dB below the
        // tone, about 0.4 of its level.
        EXPECT_GT (decibels (peakOf (knock, off, window)), decibels (peakOf (withoutRelease, off, window)) - 8.0);
    }
}
} // namespace
