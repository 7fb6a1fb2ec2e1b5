/*
 * Checks the engine's rendering through small scenes whose output can be worked out by hand. The
 * fixture starts each engine test with a fresh instrument and one group; a test then changes
 * settings, applies them, queues a note and renders a chosen number of samples. Many use a zone of
 * constant value 16384, which plays as 16384 / 32768 = 0.5, so a gain, pan or routing change shows
 * directly in a sample. The LFO tables and the biquad design are also tested alone, without an
 * engine.
 */
#include "engine/GainPitchTables.h"
#include "records/SharedField.h"
#include "tests/engine/EngineTestSupport.h"

#include <cmath>
#include <chrono>
#include <complex>
#include <thread>

using namespace orvello::test;

namespace
{
class RenderTest : public EngineTest
{
protected:
    void SetUp() override { group = freshInstrument(); }

    MGroup* group = nullptr;
};

// Evaluates the transfer function on the unit circle, with the leading denominator coefficient
// taken as 1 and a1 and a2 added. At 0 Hz z1 is 1, and at half the sample rate it is -1, which
// gives the two ends of the response.
double magnitudeAt (const Biquad& f, double frequency, double sampleRate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * frequency / sampleRate);
    const auto z2 = z1 * z1;
    return std::abs (((double) f.b0 + (double) f.b1 * z1 + (double) f.b2 * z2)
                     / (1.0 + (double) f.a1 * z1 + (double) f.a2 * z2));
}
} // namespace

TEST_F (RenderTest, PitchBendArrivesInThirteenSamples)
{
    // Two semitones are a ratio of about 1.12246. The expected values fit steps of 0.01 from 1.0:
    // twelve reach 1.12, and the thirteenth lands exactly on the target instead of passing it.
    // bendMoving clears one sample later.
    engine.bendTarget = semitoneRatio (2.0f);
    render (12);
    EXPECT_NEAR (engine.bendRatio, 1.12f, 1.0e-5f);
    EXPECT_TRUE (engine.bendMoving);
    render (1);
    EXPECT_EQ (engine.bendRatio, engine.bendTarget);
    render (1);
    EXPECT_FALSE (engine.bendMoving);
}

TEST_F (RenderTest, MasterGainMovesInSteps)
{
    engine.settings.volumeDb = -60.0f;
    engine.applySettings();
    EXPECT_NEAR (engine.expressionTarget, 0.001f, 1.0e-7f);
    // From 1.0 to 0.5 in 50 samples is 0.01 per sample. The remaining way to 0.001 ends on the
    // hundredth, exactly at the target.
    render (50);
    EXPECT_NEAR (engine.expressionGain, 0.5f, 1.0e-5f);
    render (50);
    EXPECT_EQ (engine.expressionGain, engine.expressionTarget);

    // -200 dB would be 1e-10 as a plain ratio; the target has to be a true zero.
    engine.settings.volumeDb = -200.0f;
    engine.applySettings();
    EXPECT_EQ (engine.expressionTarget, 0.0f);
}

TEST_F (RenderTest, LfoIncrementAndCycleAtThreeHertz)
{
    // The 32-bit phase holds a table index in its top 8 bits and a fraction in the lower 24. Thus
    // 3 * 256 / 44100 * 2^24 is about 292174.6, cut to 292174, and a cycle lasts 14700 samples.
    EXPECT_EQ (engine.lfo.increment, 292174u);
    EXPECT_NEAR (4294967296.0 / engine.lfo.increment, 14700.0, 1.0);

    engine.lfo.setSampleRate (0.0f);
    EXPECT_EQ (engine.lfo.sampleRate, 44100.0f);
    engine.lfo.setSampleRate (48000.0f);
    engine.applySettings();
    EXPECT_EQ (engine.lfo.increment, (std::uint32_t) (3.0f * 256.0f / 48000.0f * 16777216.0f));

    engine.settings.lfoRate = -1.0f;
    engine.applySettings();
    EXPECT_EQ (engine.lfo.increment, 0u);
}

TEST (Lfo, WaveTablesAndInterpolatedTicks)
{
    MLFO lfo;
    struct Probe { int waveform, index; float value; };
    // Where entries 0 and 256 are both probed they agree: the extra last entry lets interpolation
    // from 255 read its neighbour without wrapping.
    const Probe probes[] = {
        { 0, 0, 0.0f }, { 0, 32, 0.5f }, { 0, 64, 1.0f }, { 0, 128, 0.0f }, { 0, 192, -1.0f }, { 0, 256, 0.0f },
        { 1, 64, 1.0f }, { 1, 192, -1.0f },
        { 2, 0, -1.0f }, { 2, 255, 1.0f }, { 2, 256, -1.0f },
        { 3, 0, 1.0f }, { 3, 127, 1.0f }, { 3, 128, -1.0f }, { 3, 256, 1.0f },
        { 4, 0, -1.0f }, { 4, 128, 1.0f }, { 4, 256, -1.0f },
    };
    for (const auto& p : probes)
    {
        lfo.setWaveform (p.waveform);
        EXPECT_NEAR (lfo.table[p.index], p.value, 1.0e-6f) << p.waveform << "/" << p.index;
    }

    lfo.setWaveform (2);
    // An unknown waveform leaves the table as it was, so entry 0 is still the -1 of waveform 2.
    lfo.setWaveform (9);
    EXPECT_EQ (lfo.table[0], -1.0f);

    lfo.setWaveform (0);
    lfo.phase = (32u << 24) | (1u << 23);   // half-way between entries 32 and 33
    lfo.increment = 1u << 24;
    // The tick returns the value at the old phase and then advances: 32.5 / 64 = 0.5078125 comes
    // out while the phase moves on to 33.5 entries.
    EXPECT_FLOAT_EQ (lfo.tick(), (32.5f / 64.0f));
    EXPECT_EQ (lfo.phase, (33u << 24) | (1u << 23));
    EXPECT_FLOAT_EQ (lfo.output, 32.5f / 64.0f);
}

TEST_F (RenderTest, ExpressionLfoWithoutDepthHalvesTheLevelWhateverTheVolume)
{
    addConstantZone (group, 16384);
    engine.settings.lfoDestination = 2;
    engine.settings.volumeDb = -12.0f;
    engine.applySettings();
    noteOn (60);
    const auto out = render (200);
    // The -12 dB volume would give a gain of about 0.251, but with this destination the gain
    // settles at 0.5, and the constant 0.5 comes out as 0.25.
    EXPECT_EQ (engine.expressionGain, 0.5f);
    EXPECT_EQ (out[199], 0.25f);
}

TEST_F (RenderTest, SquareLfoOnPanAlternatesBetweenTheSides)
{
    addConstantZone (group, 16384);
    engine.settings.lfoDestination = 3;
    engine.settings.lfoWaveform = 3;
    engine.settings.lfoDepth = 1.0f;
    engine.settings.lfoDepthSource = 0;
    engine.applySettings();
    noteOn (60);

    auto out = renderChannels (100);
    EXPECT_EQ (out[0][99], 0.0f);
    EXPECT_EQ (out[1][99], 0.5f);
    // The LFO writes its value into the pan setting itself, so the stored pan changes while
    // rendering.
    EXPECT_EQ (engine.settings.pan, 1.0f);

    // At 3 Hz half a cycle is 7350 samples. 100 + 7300 = 7400 lies past it, so the next block
    // hears the square's negative half.
    renderChannels (7300);
    out = renderChannels (10);
    EXPECT_EQ (out[0][9], 0.5f);
    EXPECT_EQ (out[1][9], 0.0f);
    EXPECT_EQ (engine.settings.pan, -1.0f);
}

TEST_F (RenderTest, SquareLfoOnPitchSwingsOneSemitone)
{
    addConstantZone (group, 16384);
    engine.settings.lfoWaveform = 3;
    engine.settings.lfoDepth = 1.0f;
    engine.settings.lfoDepthSource = 0;
    engine.applySettings();
    noteOn (60);
    render (100);
    // A constant sample sounds the same at any pitch, so the voice's read increment is checked
    // instead of the output.
    EXPECT_NEAR (engine.voices[0]->increment, semitoneRatio (1.0f), 1.0e-5);
    render (7300);
    EXPECT_NEAR (engine.voices[0]->increment, semitoneRatio (-1.0f), 1.0e-5);
}

TEST (Biquad, CookbookTypesHaveTheirResponses)
{
    const double rate = 48000.0, f0 = 1000.0, q = 2.0, gainDb = 6.0;
    // 6 dB as a linear gain, about 1.995. The shelves pass through its square root at f0, which is
    // half the gain in decibels.
    const double a2 = std::pow (10.0, gainDb / 20.0);
    struct Case { int type; double dc, atF0, nyquist; };
    const Case cases[] = {
        { biquadLowPass, 1.0, q, 0.0 },
        { biquadHighPass, 0.0, q, 1.0 },
        { biquadBandPassSkirt, 0.0, q, 0.0 },
        { biquadBandPassPeak, 0.0, 1.0, 0.0 },
        { biquadNotch, 1.0, 0.0, 1.0 },
        { biquadAllPass, 1.0, 1.0, 1.0 },
        { biquadPeaking, 1.0, a2, 1.0 },
        { biquadLowShelf, a2, std::sqrt (a2), 1.0 },
        { biquadHighShelf, 1.0, std::sqrt (a2), a2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        Biquad filter;
        designBiquad (filter, c.type, f0, rate, q, gainDb);
        EXPECT_NEAR (magnitudeAt (filter, 0.0, rate), c.dc, 1.0e-4);
        EXPECT_NEAR (magnitudeAt (filter, f0, rate), c.atF0, 1.0e-4);
        EXPECT_NEAR (magnitudeAt (filter, rate / 2.0, rate), c.nyquist, 1.0e-4);
    }

    Biquad untouched;
    untouched.b0 = 0.25f;
    // An unknown type must leave the coefficients alone.
    designBiquad (untouched, 9, f0, rate, q, gainDb);
    EXPECT_EQ (untouched.b0, 0.25f);
}

TEST_F (RenderTest, MasterFilterFollowsTypeAndCutoff)
{
    engine.settings.filterType = 1;
    engine.settings.filterCutoff = 1.0f;
    engine.applySettings();
    // Full cutoff on type 1 must equal a low-pass at 20000 Hz, on both sides.
    Biquad expected;
    designBiquad (expected, biquadLowPass, 20000.0, 44100.0, 1.0, 0.0);
    EXPECT_EQ (engine.masterFilterLeft.b0, expected.b0);
    EXPECT_EQ (engine.masterFilterRight.a1, expected.a1);

    addConstantZone (group, 16384);
    engine.settings.filterType = 2;
    engine.settings.filterCutoff = 0.05f;
    engine.applySettings();
    noteOn (60);
    auto out = render (3000);
    EXPECT_NEAR (out[2999], 0.0f, 1.0e-3f);   // a high-pass removes the constant

    engine.settings.filterType = 0;
    // With type 0 the constant passes at exactly 0.5 and the filter's stored input stays as it
    // was.
    const float state = engine.masterFilterLeft.x1;
    out = render (10);
    EXPECT_EQ (out[9], 0.5f);
    EXPECT_EQ (engine.masterFilterLeft.x1, state);
}

TEST_F (RenderTest, AuxiliaryBusesCarryACopyWhenTheBufferHasThem)
{
    addConstantZone (group, 16384);
    noteOn (60);

    group->outputBus = 1;
    auto out = renderChannels (4, 4);
    EXPECT_EQ (out[0][3], 0.5f);
    EXPECT_EQ (out[2][3], 0.5f);
    EXPECT_EQ (out[3][3], 0.5f);

    // Bus 3 would be channels 6 and 7, which a four-channel buffer lacks, so only the main pair
    // carries the note. The change reaches a note that is already sounding.
    group->outputBus = 3;
    out = renderChannels (4, 4);
    EXPECT_EQ (out[0][3], 0.5f);
    EXPECT_EQ (out[2][3], 0.0f);
    EXPECT_EQ (out[3][3], 0.0f);
}

TEST_F (RenderTest, ClippingLimitsEveryBus)
{
    group->outputBus = 1;
    // Each zone gives 27853 / 32768, about 0.85, and the same note plays both: 1.7 unclipped, 1.0
    // clipped.
    addConstantZone (group, 27853);
    addConstantZone (group, 27853);
    noteOn (60);

    auto out = renderChannels (4, 4);
    EXPECT_EQ (out[0][3], 1.0f);
    EXPECT_EQ (out[1][3], 1.0f);
    EXPECT_EQ (out[2][3], 1.0f);

    engine.settings.clipOutput = 0;
    out = renderChannels (4, 4);
    EXPECT_NEAR (out[0][3], 1.7f, 1.0e-4f);
    EXPECT_NEAR (out[2][3], 1.7f, 1.0e-4f);
}

TEST_F (RenderTest, SuspendedEngineRendersSilenceAndKeepsItsQueue)
{
    addConstantZone (group, 16384);
    noteOn (60);
    engine.suspended = true;
    auto out = renderChannels (8, 4);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ (sample, 0.0f);
    // The note-on stays queued and the clock stands still, so the note plays once the engine
    // resumes.
    EXPECT_EQ (engine.incomingEvents.size(), 1u);
    EXPECT_EQ (engine.currentTime(), 0.0);

    engine.suspended = false;
    EXPECT_EQ (render (8)[7], 0.5f);
}

TEST_F (RenderTest, ClockCountsRenderedSamplesAcrossRateChanges)
{
    render (44100);
    EXPECT_DOUBLE_EQ (engine.currentTime(), 1000.0);
    engine.sampleRate = 48000.0f;
    // 24000 samples at 48000 Hz add 500 ms to the 1000 ms already counted; the earlier time is not
    // rescaled to the new rate. blockStartTime stays at the start of this last block.
    render (24000);
    EXPECT_DOUBLE_EQ (engine.currentTime(), 1500.0);
    EXPECT_DOUBLE_EQ (engine.blockStartTime, 1000.0);
}

// Nobody but the audio thread hears of the switches: the engine's effects thread builds the
// buffers the first block found missing, and frees them once a load has withdrawn them.
TEST_F (RenderTest, TheEffectsThreadBuildsAndFreesBuffersTheAudioThreadAsksFor)
{
    // Keeps rendering while it waits, since this thread stands in for the audio thread. The loop
    // gives up after 5000 rounds of at least 1 ms and then returns false.
    const auto settle = [this] {
        for (int i = 0; i < 5000 && engine.effectsNeedPreparation(); ++i)
        {
            render (64);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return ! engine.effectsNeedPreparation();
    };

    storeShared (engine.settings.delayOn, 1);
    storeShared (engine.settings.convolutionOn, 1);
    engine.requestApplySettings();
    // A block runs before settle, which would otherwise return at once if the missing buffers had
    // not been noticed yet.
    render (64);
    EXPECT_TRUE (settle());

    storeShared (engine.settings.delayOn, 0);
    storeShared (engine.settings.convolutionOn, 0);
    engine.requestApplySettings();
    engine.prepareEffects (true);
    EXPECT_TRUE (settle());
}
