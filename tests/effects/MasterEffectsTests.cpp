/*
 * Checks the master effects by feeding them samples and comparing the output with worked-out
 * values or with a second, newly built object. The fixture holds one settings record and one
 * effects object: a test edits the record, apply hands it over, settle lets ramps finish on
 * silence, and process pushes one stereo sample through. Delay and convolution also depend on
 * buffers that are prepared apart from rendering, and the BufferedStages tests follow when these
 * are taken up and let go.
 */
#include "effects/BuiltInImpulse.h"
#include "effects/DiodeShaper.h"
#include "effects/MasterEffects.h"
#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
class MasterEffectsTest : public ::testing::Test
{
protected:
    // As the engine does: the settings, the buffers built off the audio thread, a new block.
    void apply()
    {
        // The order matters: the settings say which stages are on, prepareStages builds their
        // buffers, and beginBlock lets the audio side take them. Without the last call delay and
        // convolution would stay out of the signal. Passing false keeps the buffers of stages that
        // are off, so their history survives.
        effects->applyEffectSettings (record);
        effects->prepareStages (record, false);
        effects->beginBlock();
    }

    // Lets the ramps reach their targets on silence.
    void settle (int samples = 2000)
    {
        for (int i = 0; i < samples; ++i)
        {
            float l = 0.0f, r = 0.0f;
            effects->processSample (l, r);
        }
    }

    std::pair<float, float> process (float left, float right)
    {
        effects->processSample (left, right);
        return { left, right };
    }

    std::unique_ptr<MasterEffects> effects = std::make_unique<MasterEffects>();
    InstrumentSettings record {};
};

struct DelayTimeCase
{
    const char* name;
    std::function<void (InstrumentSettings&, MasterEffects&)> setup;
    // The times expected after setup. A quarter lasts 1 s at 60 bpm and 3 s at 20 bpm, where
    // division 7, a sixteenth of it, gives 0.1875 s. A half triplet at 120 bpm is 2/3 of 1 s. A
    // whole note at 20 bpm would be 12 s, over the limit, and leaves its channel at 0.25 s.
    float leftSeconds, rightSeconds;
};

// Every case starts from both channels at delayTime 0.25 s (12000 samples at 48 kHz).
const DelayTimeCase delayTimeCases[] = {
    { "quarter at 120 over 4", [] (auto& s, auto&) { s.delaySyncLeft = 3; }, 0.5f, 0.25f },
    { "quarter at 60", [] (auto& s, auto& e) { s.delaySyncLeft = 3; e.tempo = 60.0f; }, 1.0f, 0.25f },
    { "half triplet", [] (auto& s, auto&) { s.delaySyncRight = 8; }, 0.25f, 2.0f / 3.0f },
    { "whole at 20 bpm is 12 s, ignored", [] (auto& s, auto& e) { s.delaySyncRight = 1; s.delaySyncLeft = 7; e.tempo = 20.0f; }, 0.1875f, 0.25f },
    { "time above 8 s ignored", [] (auto& s, auto&) { s.delayTime = 12.0f; }, 0.25f, 0.25f },
    { "division outside 1..13 uses the time", [] (auto& s, auto&) { s.delaySyncLeft = 14; s.delaySyncRight = -1; s.delayTime = 1.5f; }, 1.5f, 1.5f },
    { "tempo 0 uses the time", [] (auto& s, auto& e) { s.delaySyncLeft = 3; s.delayTime = 2.0f; e.tempo = 0.0f; }, 2.0f, 2.0f },
};

class DelayTimes : public MasterEffectsTest, public ::testing::WithParamInterface<DelayTimeCase> {};

TEST_P (DelayTimes, FollowDivisionsTempoAndTheEightSecondLimit)
{
    // The first apply sets a known 0.25 s, so an ignored value can be told from one that is used:
    // with delayTime 12 both channels still stand at 0.25 s afterwards.
    record.delayOn = 1;
    record.delayTime = 0.25f;
    apply();
    ASSERT_EQ (effects->delay.lengthLeft, 12000);

    GetParam().setup (record, *effects);
    apply();
    EXPECT_FLOAT_EQ (effects->delay.timeLeft, GetParam().leftSeconds);
    EXPECT_FLOAT_EQ (effects->delay.timeRight, GetParam().rightSeconds);
    // Lengths are whole samples at the starting rate of 48 kHz, with the fraction cut off: 0.1875
    // s gives 9000.
    EXPECT_EQ (effects->delay.lengthLeft, int32_t (GetParam().leftSeconds * 48000.0f));
    EXPECT_EQ (effects->delay.lengthRight, int32_t (GetParam().rightSeconds * 48000.0f));
}

INSTANTIATE_TEST_SUITE_P (Cases, DelayTimes, ::testing::ValuesIn (delayTimeCases), [] (const auto& info) {
    std::string name = info.param.name;
    // Test names can't hold spaces or punctuation, so "quarter at 60" becomes quarter_at_60. The
    // cast is needed because isalnum is undefined for negative char values.
    for (auto& ch : name)
        if (! std::isalnum (static_cast<unsigned char> (ch)))
            ch = '_';
    return name;
});

TEST_F (MasterEffectsTest, DelayTimeZeroReturnsTheInputOneSampleLateThroughTheWetFilters)
{
    record.delayOn = 1;
    record.delayTime = 0.0f;
    record.delayMix = 1.0f;
    apply();
    settle();

    // These repeat the wet path's filters, low-pass before high-pass. The effect has seen only
    // silence so far, so both sides start from rest and can be compared sample by sample.
    Biquad lowPass, highPass;
    designBiquad (lowPass, biquadLowPass, 12000.0, 48000.0, 1.0 / std::sqrt (2.0), 0.0);
    designBiquad (highPass, biquadHighPass, 150.0, 48000.0, 1.0 / std::sqrt (2.0), 0.0);

    std::mt19937 engine (1);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    float previous = 0.0f;
    for (int i = 0; i < 500; ++i)
    {
        const float x = uniform (engine);
        // Filtering previous instead of x accounts for the one sample of delay that remains at
        // time 0.
        const float expected = highPass.process (lowPass.process (previous));
        ASSERT_NEAR (process (x, x).first, expected, 1e-6f) << "sample " << i;
        previous = x;
    }
}

TEST_F (MasterEffectsTest, ReverbSendTurnsOnTheFixedReverbAndLeavesTheRecordsRoomAlone)
{
    record.reverbSend = 0.3f;
    record.reverbSize = 0.1f;
    record.reverbDamping = 0.2f;
    record.reverbWidth = 0.4f;
    record.reverbMix = 0.5f;
    apply();

    // The send alone starts the reverb with a fixed room. It becomes the wet level, and the dry
    // level is 1 - 0.3 = 0.7; the record's mix of 0.5 plays no part.
    EXPECT_TRUE (effects->reverbActive);
    EXPECT_FLOAT_EQ (record.reverbMix, 0.5f);
    EXPECT_FLOAT_EQ (record.reverbDamping, 0.2f);
    EXPECT_FLOAT_EQ (record.reverbSize, 0.1f);
    EXPECT_FLOAT_EQ (record.reverbWidth, 0.4f);
    const auto parameters = effects->reverb.getParameters();
    EXPECT_FLOAT_EQ (parameters.roomSize, 0.6f);
    EXPECT_FLOAT_EQ (parameters.damping, 1.0f);
    EXPECT_FLOAT_EQ (parameters.wetLevel, 0.3f);
    EXPECT_FLOAT_EQ (parameters.dryLevel, 0.7f);
    EXPECT_FLOAT_EQ (parameters.width, 0.7f);

    // With its own switch on the reverb keeps the record's values.
    record.reverbOn = 1;
    // The send is still 0.3 here, so the reverb's own switch has to take precedence over it.
    record.reverbSize = 0.2f;
    apply();
    EXPECT_FLOAT_EQ (record.reverbSize, 0.2f);
    EXPECT_FLOAT_EQ (effects->reverb.getParameters().roomSize, 0.2f);
}

TEST_F (MasterEffectsTest, DistortionAtMixZeroReturnsTheInput)
{
    record.distortionOn = 1;
    record.distortionDrive = 1.0f;
    record.distortionGain = 1.0f;
    record.distortionMix = 0.0f;
    apply();
    settle();
    // The comparison is exact, and 2.5 shows that the dry path isn't clipped at full scale.
    // Without the settling above, a mix still on its way to 0 could let distortion through.
    for (float x : { 0.3f, -0.9f, 2.5f, 0.0f, 1e-3f })
        EXPECT_EQ (process (x, -x), std::make_pair (x, -x));
}

TEST_F (MasterEffectsTest, DistortionAtGainZeroHasASilentWetPath)
{
    record.distortionOn = 1;
    record.distortionGain = 0.0f;
    record.distortionMix = 1.0f;
    apply();
    settle();
    for (float x : { 0.3f, -0.9f, 2.5f })
        EXPECT_NEAR (process (x, x).first, 0.0f, 1e-6f);
}

TEST_F (MasterEffectsTest, DistortionClampsAHugeInputAtTheTablesEdge)
{
    record.distortionOn = 1;
    record.distortionDrive = 0.9f;
    record.distortionGain = 1.0f;
    record.distortionMix = 1.0f;
    apply();
    settle();

    // The largest output to expect: the table entry at the clamp point times the factors behind
    // it. An input of 100 lies far beyond the table, so the output may approach this bound but not
    // pass it, apart from rounding.
    const float bound = diodeShaperTable()[9500] * DistortionUnit::outputGain * 0.38f;
    float last = 0.0f;
    for (int i = 0; i < 4000; ++i)
    {
        last = process (100.0f, -100.0f).first;
        ASSERT_LE (std::fabs (last), bound * 1.0001f) << "sample " << i;
    }
    // A steady input settles on the clamp point itself.
    EXPECT_NEAR (last, bound, 1e-4f);
}

TEST_F (MasterEffectsTest, ChorusAtDepthZeroReadsItsFixedOffsetsAtAnyRate)
{
    // The chorus offsets are fixed in samples, not in time, so both rates expect the same taps.
    for (double rate : { 44100.0, 96000.0 })
    {
        effects->setSampleRate (rate);
        record.chorusOn = 1;
        record.chorusRate = 0.5f;
        record.chorusDepth = 0.0f;
        record.chorusMix = 1.0f;
        apply();
        settle (StereoChorus::rampSteps);

        std::vector<float> left, right;
        for (int i = 0; i < 150; ++i)
        {
            // A single impulse makes the output the chorus's own response. A delay of 100.002
            // samples puts 0.998 of it at sample 100 and 0.002 at 101. The right channel's last
            // tap is at 111, well inside the 150 samples.
            const auto [l, r] = process (i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f);
            left.push_back (l);
            right.push_back (r);
        }

        // 100.002 and 110.0015 samples: split between the two neighbouring taps.
        for (int i = 0; i < 150; ++i)
        {
            const float expectedLeft = i == 100 ? 0.998f : i == 101 ? 0.002f : 0.0f;
            const float expectedRight = i == 110 ? 0.9985f : i == 111 ? 0.0015f : 0.0f;
            ASSERT_NEAR (left[size_t (i)], expectedLeft, 2e-4f) << rate << " Hz, sample " << i;
            ASSERT_NEAR (right[size_t (i)], expectedRight, 2e-4f) << rate << " Hz, sample " << i;
        }
    }
}

struct StageSwitch
{
    const char* name;
    // Sets the mix whatever the switch says, so when a stage is off its switch alone must account
    // for the dry output.
    std::function<void (InstrumentSettings&, bool)> set;
};

const StageSwitch stageSwitches[] = {
    { "distortion", [] (auto& s, bool on) { s.distortionOn = on; s.distortionMix = 1.0f; s.distortionGain = 1.0f; } },
    { "convolution", [] (auto& s, bool on) { s.convolutionOn = on; } },
    { "delay", [] (auto& s, bool on) { s.delayOn = on; s.delayMix = 1.0f; s.delayTime = 0.1f; } },
    { "chorus", [] (auto& s, bool on) { s.chorusOn = on; s.chorusMix = 1.0f; } },
    { "reverb", [] (auto& s, bool on) { s.reverbOn = on; s.reverbMix = 1.0f; } },
};

class StageSwitches : public MasterEffectsTest, public ::testing::WithParamInterface<StageSwitch> {};

TEST_P (StageSwitches, ActOnTheVeryNextSample)
{
    GetParam().set (record, true);
    apply();
    // There is no settle here: the stage has to act on the first sample after apply, before its
    // ramps have had time to run, so a very small difference is enough.
    const auto on = process (0.5f, -0.25f);
    EXPECT_GT (std::fabs (on.first - 0.5f) + std::fabs (on.second + 0.25f), 1e-5f);

    GetParam().set (record, false);
    apply();
    EXPECT_EQ (process (0.5f, -0.25f), std::make_pair (0.5f, -0.25f));
}

INSTANTIATE_TEST_SUITE_P (Stages, StageSwitches, ::testing::ValuesIn (stageSwitches),
                          [] (const auto& info) { return std::string (info.param.name); });

struct RingOutCase
{
    const char* name;
    std::function<void (InstrumentSettings&)> set;
};

const RingOutCase ringOutCases[] = {
    { "convolution", [] (auto& s) { s.convolutionOn = 1; } },
    { "delay", [] (auto& s) { s.delayOn = 1; s.delayMix = 1.0f; s.delayTime = 0.1f; s.delayFeedback = 0.8f; } },
    { "delay_without_feedback", [] (auto& s) { s.delayOn = 1; s.delayMix = 1.0f; s.delayTime = 0.3f; } },
    { "chorus", [] (auto& s) { s.chorusOn = 1; s.chorusMix = 1.0f; s.chorusDepth = 1.0f; } },
    { "small_reverb", [] (auto& s) { s.reverbOn = 1; s.reverbMix = 1.0f; s.reverbSize = 0.2f; } },
    { "largest_reverb", [] (auto& s) { s.reverbOn = 1; s.reverbMix = 1.0f; s.reverbSize = 1.0f; s.reverbDamping = 0.0f; } },
    { "every_stage", [] (auto& s) {
          // One stage's tail can run into another here, so the estimate has to hold for the chain
          // as a whole.
          s.convolutionOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
          s.delayMix = s.chorusMix = s.reverbMix = 0.5f;
          s.delayTime = 0.2f;
          s.delayFeedback = 0.6f;
          s.reverbSize = 0.8f; } },
};

class RingOut : public MasterEffectsTest, public ::testing::WithParamInterface<RingOutCase> {};

TEST_P (RingOut, NothingWithin96DbOfAFullScaleBurstComesBackAfterIt)
{
    EXPECT_EQ (effects->ringOutSeconds(), 0.0);
    GetParam().set (record);
    apply();
    const double seconds = effects->ringOutSeconds();
    ASSERT_GT (seconds, 0.0);
    // Besides keeping the loop below to about 2.9 million samples, this stops an infinite answer
    // before its conversion to int, which would be undefined.
    ASSERT_LT (seconds, 60.0);

    std::mt19937 engine (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    const int burst = 9600;   // 0.2 s
    const int end = burst + int (seconds * 48000.0);
    float latePeak = 0.0f;
    // Runs one second past the promised end, and only that second counts towards latePeak. The
    // limit of -96 dB is about 0.000016 of full scale.
    for (int i = 0; i < end + 48000; ++i)
    {
        const float x = i < burst ? uniform (engine) : 0.0f;
        const auto [left, right] = process (x, -x);
        if (i >= end)
            latePeak = std::max ({ latePeak, std::fabs (left), std::fabs (right) });
    }
    EXPECT_LT (latePeak, std::pow (10.0f, -96.0f / 20.0f)) << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P (Stages, RingOut, ::testing::ValuesIn (ringOutCases), [] (const auto& info) { return std::string (info.param.name); });

TEST_F (MasterEffectsTest, RingOutOfAFullFeedbackDelayIsEndless)
{
    // A feedback of 1 gives no decay to estimate from, so the answer is infinity and not some long
    // time. It must be caught before being turned into a sample count.
    record.delayOn = 1;
    record.delayTime = 0.5f;
    record.delayFeedback = 1.0f;
    apply();
    EXPECT_TRUE (std::isinf (effects->ringOutSeconds()));
}

TEST_F (MasterEffectsTest, ConvolutionSwitchedOffKeepsItsHistory)
{
    record.convolutionOn = 1;
    apply();
    const float scale = 0.02f * 2.7f;
    // An impulse plays the built-in response back, so output sample i is table entry i times
    // scale. Twenty entries come out before the stage is switched off.
    for (int i = 0; i < 20; ++i)
        ASSERT_NEAR (process (i == 0 ? 1.0f : 0.0f, 0.0f).first, scale * builtInImpulse[i], 1e-6f);

    record.convolutionOn = 0;
    apply();
    settle (500);

    record.convolutionOn = 1;
    apply();
    // Playback goes on at entry 20, not 520: the 500 samples that passed while the stage was off
    // never entered its history.
    for (int i = 20; i < 40; ++i)
        ASSERT_NEAR (process (0.0f, 0.0f).first, scale * builtInImpulse[i], 1e-6f) << "sample " << i;
}

TEST_F (MasterEffectsTest, DelaySwitchedOffKeepsItsRingAndPosition)
{
    record.delayOn = 1;
    record.delayMix = 1.0f;
    record.delayTime = 0.005f;
    apply();
    settle();
    const int length = effects->delay.lengthLeft;

    process (1.0f, 1.0f);
    for (int i = 1; i < 50; ++i)
        process (0.0f, 0.0f);

    record.delayOn = 0;
    apply();
    // 300 samples is longer than the delay of about 240, so a ring that kept running while off
    // would already have passed the echo. Because it stands still, the echo comes length samples
    // after the impulse, counting only those processed while on.
    settle (300);

    record.delayOn = 1;
    apply();
    for (int i = 50; i < length; ++i)
        ASSERT_EQ (process (0.0f, 0.0f).first, 0.0f) << "sample " << i;
    // The first echo sample has passed both wet filters (about 0.29 at 48 kHz).
    EXPECT_GT (process (0.0f, 0.0f).first, 0.2f);
}

TEST_F (MasterEffectsTest, SampleRateChangeReappliesTheLastSettings)
{
    effects->setSampleRate (44100.0);
    EXPECT_FALSE (effects->delayActive);

    record.delayOn = 1;
    record.delayTime = 0.5f;
    apply();
    EXPECT_EQ (effects->delay.lengthLeft, 22050);

    // No apply follows: the rate change itself turns 0.5 s into 48000 samples.
    effects->setSampleRate (96000.0);
    EXPECT_EQ (effects->delay.lengthLeft, 48000);
    EXPECT_EQ (effects->delay.lengthRight, 48000);
}

TEST_F (MasterEffectsTest, DistortionAfterARateChangeMatchesOneSetUpAtThatRate)
{
    record.distortionOn = 1;
    record.distortionDrive = 0.3f;
    record.distortionGain = 1.0f;
    record.distortionMix = 1.0f;
    apply();
    settle();
    // Nothing is settled after the change, so the ramps must already stand at their targets. The
    // new reference has to run on silence first to get there.
    effects->setSampleRate (96000.0);

    auto reference = std::make_unique<MasterEffects>();
    reference->setSampleRate (96000.0);
    reference->applyEffectSettings (record);
    for (int i = 0; i < 2000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        reference->processSample (l, r);
    }

    std::mt19937 engine (2);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i)
    {
        float l = uniform (engine), r = l;
        // process gets copies, so l and r still hold the input when the reference overwrites them.
        const auto actual = process (l, r);
        reference->processSample (l, r);
        ASSERT_NEAR (actual.first, l, 1e-5f) << "sample " << i;
    }
}

TEST_F (MasterEffectsTest, DelayLengthIsLimitedToTheRing)
{
    // 8 s at 384 kHz would be 3072000 samples, more than the ring holds, so the length stops at
    // ringSize.
    effects->setSampleRate (384000.0);
    record.delayOn = 1;
    record.delayTime = 8.0f;
    record.delayFeedback = 0.5f;
    apply();
    ASSERT_EQ (effects->delay.lengthLeft, StereoDelay::ringSize);

    // Running past ringSize makes the position wrap round at the greatest length.
    for (int i = 0; i < StereoDelay::ringSize + 10; ++i)
        process (1.0f, 1.0f);
}

struct BufferedStage
{
    const char* name;
    std::function<void (InstrumentSettings&, bool)> set;
};

// Short echoes with feedback and the convolver's 4352-sample response: both keep an impulse.
const BufferedStage bufferedStages[] = {
    { "delay", [] (auto& s, bool on) { s.delayOn = on; s.delayMix = 1.0f; s.delayTime = 0.001f; s.delayFeedback = 0.7f; } },
    { "convolution", [] (auto& s, bool on) { s.convolutionOn = on; } },
};

class BufferedStages : public MasterEffectsTest, public ::testing::WithParamInterface<BufferedStage> {};

TEST_P (BufferedStages, AreLeftOutUntilTheirBuffersAreTakenThenStartAsIfSwitchedOnThen)
{
    GetParam().set (record, true);
    // These are the steps of apply without prepareStages, so the stage is on but has no buffers,
    // and the input passes unchanged.
    effects->applyEffectSettings (record);
    effects->beginBlock();
    EXPECT_TRUE (effects->needsPreparation (record));
    EXPECT_EQ (process (1.0f, -1.0f), std::make_pair (1.0f, -1.0f));

    // Built off the audio thread in the middle of a block: the block goes on without them.
    effects->prepareStages (record, false);
    EXPECT_FALSE (effects->needsPreparation (record));
    EXPECT_EQ (process (0.5f, 0.25f), std::make_pair (0.5f, 0.25f));

    // Only a new block takes the buffers. The two samples already processed must leave no trace,
    // as the output has to equal that of new effects exactly. 6000 samples outlast the convolver's
    // response of 4352.
    effects->beginBlock();
    auto reference = std::make_unique<MasterEffects>();
    reference->applyEffectSettings (record);
    reference->prepareStages (record, false);
    reference->beginBlock();
    std::mt19937 engine (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int i = 0; i < 6000; ++i)
    {
        float l = uniform (engine), r = uniform (engine);
        const auto actual = process (l, r);
        reference->processSample (l, r);
        ASSERT_EQ (actual, std::make_pair (l, r)) << "sample " << i;
    }
}

TEST_P (BufferedStages, ALoadWithTheStageOffFreesItsBuffersOnceTheAudioThreadLetsGo)
{
    GetParam().set (record, true);
    apply();
    process (1.0f, 1.0f);
    settle (10);

    GetParam().set (record, false);
    // Passing true frees the buffers of stages that are off, where apply passes false and keeps
    // them.
    effects->applyEffectSettings (record);
    effects->prepareStages (record, true);
    // The block being rendered still holds them.
    EXPECT_TRUE (effects->needsPreparation (record));
    // beginBlock makes the audio side let go, but the second prepareStages does the freeing, so
    // preparation stays due in between.
    effects->beginBlock();
    EXPECT_TRUE (effects->needsPreparation (record));
    effects->prepareStages (record, true);
    EXPECT_FALSE (effects->needsPreparation (record));

    // Switched on again: new buffers, nothing of the impulse comes back.
    GetParam().set (record, true);
    apply();
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ (process (0.0f, 0.0f), std::make_pair (0.0f, 0.0f)) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Stages, BufferedStages, ::testing::ValuesIn (bufferedStages),
                          [] (const auto& info) { return std::string (info.param.name); });

// Values a damaged file could carry; the sanitizer builds watch the table and line reads.
TEST_F (MasterEffectsTest, WildValuesNeitherHangNorReadOutsideTheirTables)
{
    record.chorusOn = 1;
    record.chorusRate = 1.0e9f;
    record.chorusDepth = 1.0e30f;
    record.chorusMix = 1.0f;
    record.distortionOn = 1;
    record.delayOn = 1;
    // A negative time ends as a length of 0 and not as an index before the ring.
    record.delayTime = -1.0e30f;
    apply();
    EXPECT_EQ (effects->delay.lengthLeft, 0);

    // Every second left sample is NaN, beginning with the first. Nothing is asserted about the
    // output: the test passes by finishing, and a bad read is left for the sanitizers to report.
    for (int i = 0; i < 1000; ++i)
        process (i % 2 == 0 ? std::nanf ("") : 1.0f, 0.5f);
}
} // namespace
