// Imports that sound as their authors made them: loops, envelopes, channels, sample files as
// libraries ship them, folders of one-shots.

#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>

using namespace orvello::tools::testing;

namespace
{
const std::string pack = quoted (std::string (ORVELLO_PACK_EXE));
const std::string info = quoted (std::string (ORVELLO_INFO_EXE));
const std::string render = quoted (std::string (ORVELLO_RENDER_EXE));

class SoundImport : public ::testing::Test
{
protected:
    // Packs the source and returns the instrument's JSON form; packRun keeps the pack's output.
    juce::var packAndDescribe (const std::filesystem::path& source, const std::string& options = {}, ToolRun* packRun = nullptr)
    {
        const auto packed = runCommand (pack + " " + quoted (source) + " -o " + quoted (instrument) + " " + options);
        if (packRun != nullptr)
            *packRun = packed;
        EXPECT_EQ (packed.exitCode, 0) << packed.err;
        const auto described = runCommand (info + " " + quoted (instrument) + " --json");
        EXPECT_EQ (described.exitCode, 0) << described.err;
        return juce::JSON::parse (juce::String (described.out));
    }

    // Renders one note per entry, each held for a second, two seconds apart (at 120 BPM), and
    // returns the left channel.
    std::vector<float> renderNotes (const std::vector<std::pair<int, int>>& keysAndChannels)
    {
        TestSong song;
        for (std::size_t i = 0; i < keysAndChannels.size(); ++i)
            song.note (keysAndChannels[i].first, 127, 4.0 * (double) i, 2.0, keysAndChannels[i].second);
        EXPECT_TRUE (song.write (folder / "song.mid"));
        const auto rendered = runCommand (render + " --quiet --tail 1 " + quoted (instrument) + " " + quoted (folder / "song.mid")
                                          + " " + quoted (folder / "out.wav"));
        EXPECT_EQ (rendered.exitCode, 0) << rendered.err;
        auto wave = readWave (folder / "out.wav");
        return wave.ok ? wave.data[0] : std::vector<float> {};
    }

    // Renders the song with a fixed tail of a second and returns both channels.
    std::vector<std::vector<float>> renderSong (const TestSong& song)
    {
        EXPECT_TRUE (song.write (folder / "song.mid"));
        const auto rendered = runCommand (render + " --quiet --tail 1 " + quoted (instrument) + " " + quoted (folder / "song.mid")
                                          + " " + quoted (folder / "out.wav"));
        EXPECT_EQ (rendered.exitCode, 0) << rendered.err;
        auto wave = readWave (folder / "out.wav");
        return wave.ok ? wave.data : std::vector<std::vector<float>> { {}, {} };
    }

    static std::vector<float> window (const std::vector<float>& samples, double from, double to)
    {
        const auto begin = std::min (samples.size(), (std::size_t) (from * 44100.0));
        const auto end = std::min (samples.size(), (std::size_t) (to * 44100.0));
        return { samples.begin() + (long) begin, samples.begin() + (long) end };
    }

    static double levelDb (const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (float s : samples)
            sum += (double) s * s;
        return samples.empty() ? -999.0 : 10.0 * std::log10 (sum / (double) samples.size() + 1.0e-30);
    }

    // Frequency from the rising zero crossings, interpolated between samples.
    static double frequency (const std::vector<float>& samples)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (std::size_t i = 1; i < samples.size(); ++i)
        {
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            {
                const double at = (double) (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);
                if (first < 0.0)
                    first = at;
                else
                    ++crossings;
                last = at;
            }
        }
        return crossings > 0 ? 44100.0 * crossings / (last - first) : 0.0;
    }

    static std::string sampleOf (const juce::var& zone) { return zone["sample"].toString().toStdString(); }

    // The array under the key, empty when the description lacks it.
    static const juce::Array<juce::var>& arrayOf (const juce::var& value)
    {
        static const juce::Array<juce::var> none;
        const auto* array = value.getArray();
        return array != nullptr ? *array : none;
    }

    TemporaryFolder folder;
    std::filesystem::path instrument = folder / "out.qdx";
};

// A single cycle of a sine, repeated: looping any whole cycle keeps the pitch.
TestWave cycles (int cycleFrames, int count)
{
    TestWave wave;
    for (int f = 0; f < cycleFrames * count; ++f)
        wave.samples.push_back (0.5f * (float) std::sin (2.0 * std::numbers::pi * f / cycleFrames));
    return wave;
}

TEST_F (SoundImport, ShortLoopsKeepTheirPitchFromSmplChunksAndLoopOpcodes)
{
    struct Case
    {
        int cycleFrames;
        bool fromSmpl;   // else the SFZ's loop_start and loop_end name the loop
        bool atEnd;      // the loop takes in the file's last frame
        bool streamed;
    };
    const Case cases[] = { { 183, true, false, false }, { 45, true, false, true }, { 9, true, true, false },
                           { 91, false, false, false }, { 22, false, true, true }, { 9, false, false, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.cycleFrames) + (c.fromSmpl ? " smpl" : " opcodes") + (c.atEnd ? " at the end" : "")
                      + (c.streamed ? " streamed" : ""));
        // One cycle looped; loop ends name its last frame.
        auto wave = cycles (c.cycleFrames, 40);
        const auto loopStart = (std::uint32_t) ((c.atEnd ? 39 : 10) * c.cycleFrames);
        const auto loopEnd = loopStart + (std::uint32_t) c.cycleFrames - 1;
        if (c.fromSmpl)
        {
            wave.rootKey = 60;
            wave.loopStart = loopStart;
            wave.loopEnd = loopEnd;
        }
        ASSERT_TRUE (wave.write (folder / "cycle.wav"));
        writeFile (folder / "cycle.sfz", "<region> sample=cycle.wav key=60 pitch_keycenter=60 loop_mode=loop_continuous"
                                             + (c.fromSmpl ? std::string() : " loop_start=" + std::to_string (loopStart)
                                                                                + " loop_end=" + std::to_string (loopEnd))
                                             + "\n");
        packAndDescribe (folder / "cycle.sfz", c.streamed ? "--stream" : "--memory");
        const auto left = renderNotes ({ { 60, 1 } });
        EXPECT_NEAR (levelDb (window (left, 0.2, 0.9)), -9.03, 0.05);
        const double expected = 44100.0 / c.cycleFrames;
        // One frame short would be 9 to 204 cents sharp; allow 2 cents.
        EXPECT_NEAR (1200.0 * std::log2 (frequency (window (left, 0.2, 0.9)) / expected), 0.0, 2.0);
    }
}

TEST_F (SoundImport, SamplePathsInAnyLetterCaseControlHeadersAndMidiChannels)
{
    std::filesystem::create_directories (folder / "Drums");
    std::filesystem::create_directories (folder / "other");
    ASSERT_TRUE (TestWave::sine (200.0, 4410).write (folder / "Drums/Kick.wav"));
    ASSERT_TRUE (TestWave::sine (300.0, 4410).write (folder / "other/hat.wav"));
    // Each <control> starts its own default_path; a lone channel becomes the group's channel.
    writeFile (folder / "kit.sfz", R"(<control> default_path=drums\
<region> sample=KICK.WAV key=36 lochan=10 hichan=10
<control>
<region> sample=Other/HAT.wav key=42 lochan=1 hichan=8
<region> sample=other/hat.wav key=44 lochan=3 hichan=3 sw_last=24
)");
    ToolRun packed;
    const auto described = packAndDescribe (folder / "kit.sfz", {}, &packed);
    std::map<std::string, std::vector<int>> groupOfKey;   // switch mode, channel
    std::map<int, std::string> sampleOfKey;
    for (const auto& group : arrayOf (described["groups"]))
        for (const auto& zone : arrayOf (group["zones"]))
        {
            groupOfKey[std::to_string ((int) zone["keyLow"])] = { (int) group["switchMode"], (int) group["switchChannel"] };
            sampleOfKey[(int) zone["keyLow"]] = sampleOf (zone);
        }
    EXPECT_EQ (sampleOfKey, (std::map<int, std::string> { { 36, "Drums/Kick.wav" }, { 42, "other/hat.wav" }, { 44, "other/hat.wav" } }));
    EXPECT_EQ (groupOfKey["36"], (std::vector<int> { 1, 9 }));
    EXPECT_EQ (groupOfKey["42"][0], 0);   // a range of channels cannot be expressed ...
    EXPECT_EQ (groupOfKey["44"][0], 2);   // ... nor a channel with a key switch
    EXPECT_NE (packed.err.find ("lochan/hichan other than one channel (or one with a key switch) play on every channel (2 times)"),
               std::string::npos)
        << packed.err;

    // The kit's group sounds on channel 10 only.
    const auto left = renderNotes ({ { 36, 1 }, { 36, 10 } });
    EXPECT_LT (levelDb (window (left, 0.0, 0.1)), -90.0);
    EXPECT_GT (levelDb (window (left, 2.0, 2.1)), -12.0);
}

TEST_F (SoundImport, GeneratorFlacAndOggSamplesBecomeEmbeddedData)
{
    for (const auto* name : { "tone.flac", "tone.ogg" })
        std::filesystem::copy_file (std::filesystem::path (ORVELLO_SOURCE_DIR) / "tests/tools/data/codecs" / name, folder / name);
    // The files hold a quarter second of 441 Hz at half scale, 16-bit mono.
    writeFile (folder / "mixed.sfz", R"(<region> sample=*sine key=69
<region> sample=tone.flac key=71
<region> sample=tone.ogg key=72
<region> sample=*saw key=57
<region> sample=*silence key=60
<region> sample=*noise key=61
)");
    ToolRun packed;
    const auto described = packAndDescribe (folder / "mixed.sfz", {}, &packed);
    EXPECT_TRUE ((bool) described["embedded"]);
    EXPECT_NE (packed.err.find ("6 FLAC, Ogg Vorbis or generator samples: all samples are embedded"), std::string::npos) << packed.err;

    const auto left = renderNotes ({ { 69, 1 }, { 71, 1 }, { 72, 1 }, { 57, 1 }, { 60, 1 }, { 61, 1 } });
    struct Expected
    {
        double start;
        double hz;
        double levelDb;   // of the sound's first 0.2 s
    };
    // A sine at half scale is 9 dB below full scale; at full scale 3 dB; a saw about 4.8 dB.
    const Expected expected[] = { { 0.0, 440.0, -3.0 }, { 2.0, 441.0, -9.0 }, { 4.0, 441.0, -9.0 }, { 6.0, 220.0, -4.8 } };
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.start);
        const auto sound = window (left, e.start + 0.02, e.start + 0.2);
        EXPECT_NEAR (frequency (sound), e.hz, e.hz * 0.003);
        EXPECT_NEAR (levelDb (sound), e.levelDb, 0.3);
    }
    EXPECT_LT (levelDb (window (left, 8.0, 9.0)), -120.0);
    EXPECT_GT (levelDb (window (left, 10.0, 11.0)), -6.0);

    // A file that is not what its name says fails the import, naming it.
    writeFile (folder / "broken.flac", "fLaC not really");
    writeFile (folder / "broken.sfz", "<region> sample=broken.flac key=60\n");
    const auto refused = runCommand (pack + " " + quoted (folder / "broken.sfz") + " -o " + quoted (folder / "broken.qdx"));
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_NE (refused.err.find ("unusable sample"), std::string::npos) << refused.err;
    EXPECT_NE (refused.err.find ("broken.flac"), std::string::npos) << refused.err;
    EXPECT_FALSE (std::filesystem::exists (folder / "broken.qdx"));
}

TEST_F (SoundImport, EnvelopeHoldKeepsDrumsSoundingAndMisfitsAreReported)
{
    ASSERT_TRUE (TestWave::sine (200.0, 13230).write (folder / "drum.wav"));   // 0.3 s
    auto pad = TestWave::sine (200.0, 44100);
    pad.rootKey = 60;
    pad.loopStart = 0;
    pad.loopEnd = 44099;
    ASSERT_TRUE (pad.write (folder / "pad.wav"));
    writeFile (folder / "env.sfz", R"(<region> sample=drum.wav key=36 ampeg_hold=0.5 ampeg_decay=0 ampeg_sustain=0.1
<region> sample=pad.wav key=60 ampeg_hold=0.1 ampeg_decay=1 ampeg_sustain=50
<region> sample=pad.wav key=61 ampeg_delay=0.4
)");
    ToolRun packed;
    packAndDescribe (folder / "env.sfz", "--memory", &packed);
    // The hold outlasts the drum: it plays at full level to its end.
    const auto left = renderNotes ({ { 36, 1 }, { 60, 1 } });
    EXPECT_NEAR (levelDb (window (left, 0.2, 0.29)), levelDb (window (left, 0.01, 0.1)), 0.5);
    // The held pad stays near full level through its hold and then falls toward -6 dB.
    EXPECT_NEAR (levelDb (window (left, 2.05, 2.15)), -9.0, 3.0);
    EXPECT_NEAR (levelDb (window (left, 2.9, 3.0)), -15.0, 3.0);

    // A delay the engine cannot follow is reported with the region's place.
    EXPECT_NE (packed.err.find ("the envelope of the region at env.sfz:3"), std::string::npos) << packed.err;
    EXPECT_EQ (packed.err.find ("env.sfz:1 "), std::string::npos) << packed.err;
    EXPECT_EQ (packed.err.find ("env.sfz:2 "), std::string::npos) << packed.err;
}

TEST_F (SoundImport, AStereoPairInItsOwnChokeGroupPlaysBothSidesAndChokesTheLastHit)
{
    // Exported hi-hats: a mono region per side, panned hard, both silenced by their own group.
    ASSERT_TRUE (TestWave::sine (440.0, 44100).write (folder / "hat.wav"));
    writeFile (folder / "hat.sfz", "<group> group=1 off_by=1 key=42\n<region> sample=hat.wav pan=-100\n<region> sample=hat.wav pan=100\n");
    packAndDescribe (folder / "hat.sfz", "--memory");
    TestSong song;
    song.note (42, 127, 0.0, 4.0);
    song.note (42, 127, 2.0, 2.0);   // at 1 s, while the first still sounds
    const auto channels = renderSong (song);
    ASSERT_EQ (channels.size(), 2u);
    for (const double at : { 0.2, 1.2 })
    {
        SCOPED_TRACE (at);
        EXPECT_NEAR (levelDb (window (channels[0], at, at + 0.3)), -9.0, 0.5);
        EXPECT_NEAR (levelDb (window (channels[1], at, at + 0.3)), -9.0, 0.5);
    }
}

TEST_F (SoundImport, VelocityFollowsAmpVeltrackAndAmpVelcurve)
{
    ASSERT_TRUE (TestWave::sine (440.0, 44100).write (folder / "tone.wav"));
    writeFile (folder / "ramp.sfz", "<group> sample=tone.wav loop_mode=one_shot\n"
                                    "<region> key=60\n"
                                    "<region> key=61 amp_veltrack=50\n"
                                    "<region> key=62 amp_velcurve_1=0.5\n"
                                    "<region> key=63 amp_veltrack=-100\n"
                                    "<region> key=64 amp_veltrack=0\n");
    ToolRun packed;
    packAndDescribe (folder / "ramp.sfz", "--memory", &packed);
    EXPECT_EQ (packed.err.find ("amp_veltrack"), std::string::npos) << packed.err;
    EXPECT_EQ (packed.err.find ("velcurve"), std::string::npos) << packed.err;

    struct Case
    {
        int key, velocity;
        double gain;   // SFZ's, relative to the note at full level
    };
    const auto square = [] (int v) { return (v / 127.0) * (v / 127.0); };
    const Case cases[] = {
        { 60, 127, 1.0 }, { 60, 64, square (64) }, { 60, 30, square (30) }, { 60, 10, square (10) }, { 60, 1, square (1) },
        { 61, 10, 1.0 - 0.5 * (1.0 - square (10)) },
        { 62, 64, 0.5 + 0.5 * 63.0 / 126.0 }, { 62, 1, 0.5 },
        { 63, 1, square (126) }, { 63, 64, square (63) },
        { 64, 10, 1.0 },
    };
    TestSong song;
    for (std::size_t i = 0; i < std::size (cases); ++i)
        song.note (cases[i].key, cases[i].velocity, 2.0 * (double) i, 1.0);
    const auto channels = renderSong (song);
    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE ("key " + std::to_string (cases[i].key) + " velocity " + std::to_string (cases[i].velocity));
        const double played = levelDb (window (channels[0], 1.0 * (double) i + 0.1, 1.0 * (double) i + 0.4)) + 9.03;
        EXPECT_NEAR (played, 20.0 * std::log10 (cases[i].gain), 1.1);
    }
}

TEST_F (SoundImport, ReleasesFallAsSfzPlayersSoundThem)
{
    // 1 kHz: a 2 ms window holds two cycles.
    auto tone = TestWave::sine (1000.0, 44100);
    tone.rootKey = 60;
    tone.loopStart = 0;
    tone.loopEnd = 44099;
    ASSERT_TRUE (tone.write (folder / "tone.wav"));
    writeFile (folder / "release.sfz", "<region> sample=tone.wav key=60 ampeg_release=0.05\n"
                                       "<region> sample=tone.wav key=61 ampeg_release=0.6\n"
                                       "<region> sample=tone.wav key=62\n");
    packAndDescribe (folder / "release.sfz", "--memory");
    TestSong song;
    song.note (60, 127, 0.0, 2.0);   // released at 1 s
    song.note (61, 127, 4.0, 2.0);   // released at 3 s
    song.note (62, 127, 8.0, 2.0);   // released at 5 s
    const auto left = renderSong (song)[0];

    struct Case
    {
        double releasedAt, after;
        double lowestDb, highestDb;   // relative to the held level
    };
    // SFZ players fall about 80 dB over the release time, linearly in dB: -20 dB after a
    // quarter of it. The engine's fall, fitted, starts slower and ends sooner.
    const Case cases[] = {
        { 1.0, 0.0125, -25.0, -15.0 }, { 1.0, 0.03, -400.0, -60.0 },
        { 3.0, 0.075, -14.0, -5.0 }, { 3.0, 0.15, -25.0, -15.0 }, { 3.0, 0.25, -400.0, -60.0 },
        // Without ampeg_release, SFZ's 1 ms.
        { 5.0, 0.003, -400.0, -60.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.releasedAt) + " s + " + std::to_string (c.after) + " s");
        const double held = levelDb (window (left, c.releasedAt - 0.1, c.releasedAt));
        const double at = c.releasedAt + c.after;
        const double fallen = levelDb (window (left, at - 0.001, at + 0.001)) - held;
        EXPECT_GE (fallen, c.lowestDb);
        EXPECT_LE (fallen, c.highestDb);
    }
}

TEST_F (SoundImport, DecaysFallEightyDecibelsOverTheirTimeToTheSustain)
{
    auto tone = TestWave::sine (1000.0, 44100);
    tone.rootKey = 60;
    tone.loopStart = 0;
    tone.loopEnd = 44099;
    ASSERT_TRUE (tone.write (folder / "tone.wav"));
    writeFile (folder / "decay.sfz", "<region> sample=tone.wav key=60 ampeg_decay=1 ampeg_sustain=0\n"
                                     "<region> sample=tone.wav key=61 ampeg_decay=0.3 ampeg_sustain=50\n");
    ToolRun packed;
    packAndDescribe (folder / "decay.sfz", "--memory", &packed);
    EXPECT_EQ (packed.err.find ("decay.sfz"), std::string::npos) << packed.err;
    const auto left = renderNotes ({ { 60, 1 }, { 61, 1 } });

    struct Case
    {
        double at, expectedDb;   // relative to full level, SFZ's line
    };
    // A line in dB: -20 dB after a quarter of the decay; -6 dB is reached after 22 ms.
    const Case cases[] = { { 0.25, -20.0 }, { 0.5, -40.0 }, { 2.1, -6.0 }, { 2.9, -6.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.at);
        // The tone's half amplitude plays 9.03 dB below full scale.
        EXPECT_NEAR (levelDb (window (left, c.at - 0.002, c.at + 0.002)) + 9.03, c.expectedDb, 3.0);
    }
}

TEST_F (SoundImport, AOneShotWhoseLevelEndsWithTheHoldEndsThere)
{
    ASSERT_TRUE (TestWave::sine (200.0, 44100).write (folder / "drum.wav"));   // 1 s
    writeFile (folder / "hold.sfz", "<group> sample=drum.wav ampeg_hold=0.4 ampeg_decay=0 ampeg_sustain=0\n"
                                    "<region> key=36 loop_mode=one_shot\n"
                                    "<region> key=38 loop_mode=one_shot transpose=12\n"
                                    "<region> lokey=40 hikey=41 pitch_keycenter=40 loop_mode=one_shot\n");
    ToolRun packed;
    packAndDescribe (folder / "hold.sfz", "--memory", &packed);
    TestSong song;
    song.note (36, 127, 0.0, 0.5);
    song.note (38, 127, 4.0, 0.5);
    const auto left = renderSong (song)[0];
    for (const double start : { 0.0, 2.0 })
    {
        SCOPED_TRACE (start);
        // Full level to the end of the hold (at any speed of the sample), silence after it.
        EXPECT_NEAR (levelDb (window (left, start + 0.3, start + 0.395)), levelDb (window (left, start + 0.01, start + 0.1)), 0.2);
        EXPECT_LT (levelDb (window (left, start + 0.405, start + 1.0)), -120.0);
    }
    // A region over keys at different speeds keeps the fit, and is told of.
    EXPECT_EQ (packed.err.find ("hold.sfz:2 "), std::string::npos) << packed.err;
    EXPECT_EQ (packed.err.find ("hold.sfz:3 "), std::string::npos) << packed.err;
    EXPECT_NE (packed.err.find ("the envelope of the region at hold.sfz:4 "), std::string::npos) << packed.err;
}

TEST_F (SoundImport, ASampleWithoutFramesPlaysSilence)
{
    TestWave empty;
    ASSERT_TRUE (empty.write (folder / "empty.wav"));
    ASSERT_TRUE (TestWave::sine (440.0, 44100).write (folder / "tone.wav"));
    writeFile (folder / "gap.sfz", "<region> sample=empty.wav key=60 loop_mode=loop_continuous\n<region> sample=tone.wav key=62\n");
    packAndDescribe (folder / "gap.sfz", "--memory");
    const auto left = renderNotes ({ { 60, 1 }, { 62, 1 } });
    EXPECT_LT (levelDb (window (left, 0.0, 1.0)), -120.0);
    EXPECT_GT (levelDb (window (left, 2.0, 2.5)), -12.0);
}

TEST_F (SoundImport, FolderOfOneShotsTakesKeysFrom36AndSmplPitchFractionsTune)
{
    const auto shots = folder / "kit";
    std::filesystem::create_directories (shots);
    for (const auto* name : { "10 crash.wav", "2 snare.wav", "1 kick.wav" })
        ASSERT_TRUE (TestWave::sine (100.0, 2205).write (shots / name));
    ToolRun packed;
    auto described = packAndDescribe (shots, {}, &packed);
    std::map<std::string, std::vector<int>> keys;   // root, low, high, play mode
    for (const auto& zone : arrayOf (described["groups"][0]["zones"]))
        keys[std::filesystem::path (sampleOf (zone)).filename().string()] = { (int) zone["rootKey"], (int) zone["keyLow"],
                                                                           (int) zone["keyHigh"], (int) zone["playMode"] };
    EXPECT_EQ (keys, (std::map<std::string, std::vector<int>> { { "1 kick.wav", { 36, 36, 36, 0 } },
                                                                 { "2 snare.wav", { 37, 37, 37, 0 } },
                                                                 { "10 crash.wav", { 38, 38, 38, 0 } } }));
    // One summary and the map, not a line per file.
    EXPECT_NE (packed.err.find ("3 files without a root key"), std::string::npos) << packed.err;
    EXPECT_NE (packed.err.find ("  36 1 kick.wav\n  37 2 snare.wav\n  38 10 crash.wav\n"), std::string::npos) << packed.err;

    // --root-key gives them all one root; --loop loops whole files.
    described = packAndDescribe (shots, "--root-key 48 --loop");
    EXPECT_EQ (arrayOf (described["groups"][0]["zones"]).size(), 3);
    for (const auto& zone : arrayOf (described["groups"][0]["zones"]))
    {
        EXPECT_EQ ((int) zone["rootKey"], 48);
        EXPECT_EQ ((int) zone["playMode"], 2);
        EXPECT_EQ ((int) zone["loopStart"], 0);
        EXPECT_EQ ((int) zone["loopEnd"], 2205);
    }
    const auto refused = runCommand (pack + " " + quoted (shots) + " -o " + quoted (folder / "x.qdx") + " --root-key 200");
    EXPECT_EQ (refused.exitCode, 1);

    // An organ pipe 25 cents above its unity note is tuned down by as much.
    const auto pipes = folder / "pipes";
    std::filesystem::create_directories (pipes);
    auto pipe = TestWave::sine (100.0, 2205);
    pipe.rootKey = 60;
    pipe.pitchFraction = 0x40000000u;
    ASSERT_TRUE (pipe.write (pipes / "pipe.wav"));
    described = packAndDescribe (pipes);
    EXPECT_FLOAT_EQ ((float) described["groups"][0]["zones"][0]["fineTune"], -25.0f);
}
} // namespace
