#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <set>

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
    void SetUp() override
    {
        const auto made = runCommand (demo + " " + quoted (folder / "out"));
        ASSERT_EQ (made.exitCode, 0) << made.err;
    }

    TemporaryFolder folder;
    std::filesystem::path instrument = folder / "out/Demo.qdx";
    std::filesystem::path song = folder / "out/demo.mid";
};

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
} // namespace
