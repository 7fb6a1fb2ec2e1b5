#include "tests/engine/voice/VoiceFixture.h"

#include "engine/GainPitchTables.h"

#include <cmath>

namespace
{
double hermite (double x, double ym1, double y0, double y1, double y2)
{
    const double c1 = 0.5 * (y1 - ym1);
    const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    return ((c3 * x + c2) * x + c1) * x + y0;
}

double optimal (double x, double ym1, double y0, double y1, double y2)
{
    const double z = x - 0.5;
    const double e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
    const double c0 = 0.45868971 * e1 + 0.04131402 * e2;
    const double c1 = 0.48068026 * o1 + 0.17577925 * o2;
    const double c2 = -0.24618500 * e1 + 0.24614027 * e2;
    const double c3 = -0.36030924 * o1 + 0.10174986 * o2;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

// The expected output of a zone read at a position: four neighbours, silence before frame 0,
// the last frame repeated past the end.
double expectedAt (const MZone& zone, int mode, double position, bool right)
{
    const auto i = (std::int64_t) position;
    const double x = position - (double) i;
    auto frame = [&] (std::int64_t index)
    {
        if (index < 0)
            return 0.0;
        float l, r;
        zone.readFrame ((std::uint64_t) index, l, r);
        return (double) (right ? r : l);
    };

    if (x == 0.0)
        return frame (i);

    const double ym1 = frame (i - 1), y0 = frame (i), y1 = frame (i + 1), y2 = frame (i + 2);
    switch (mode)
    {
        case 0: return y0 + (y1 - y0) * x;
        case 1: return hermite (x, ym1, y0, y1, y2);
        case 2: return optimal (x, ym1, y0, y1, y2);
        default: return 0.0;
    }
}

// Reads every frame through the overridable operations instead of the resolved memory read.
class OverridesPathVoice final : public MVoice
{
public:
    explicit OverridesPathVoice (MInstrument& owner) : MVoice (owner, true) {}
};

SynthSample twoTones (int frames, int channels, bool int16, int rate)
{
    SynthSample s;
    s.channels = channels;
    s.int16 = int16;
    s.sampleRate = rate;
    for (int k = 0; k < frames; ++k)
    {
        s.samples.push_back (0.8f * std::sin (0.37f * (float) k));
        if (channels == 2)
            s.samples.push_back (0.5f * std::cos (0.91f * (float) k));
    }
    return s;
}
} // namespace

TEST_F (VoiceTest, PitchFollowsSampleRateNoteAndTunings)
{
    struct Case
    {
        int soundRate;
        float engineRate;
        int note;
        float groupTune, fineTune;
        bool fixedPitch;
        double expectedIncrement;
    };
    const Case cases[] = {
        { 48000, 44100.0f, 60, 0.0f, 0.0f, false, 48000.0 / 44100.0 },   // 1.0884 frames per sample
        { 44100, 48000.0f, 60, 0.0f, 0.0f, false, 44100.0 / 48000.0 },
        { 44100, 44100.0f, 72, 0.0f, 0.0f, false, 2.0 },
        { 44100, 44100.0f, 48, 0.0f, 0.0f, false, 0.5 },
        { 44100, 44100.0f, 72, 0.0f, 0.0f, true, 1.0 },
        { 44100, 44100.0f, 60, 12.0f, 0.0f, false, 2.0 },
        { 44100, 44100.0f, 60, 0.0f, 100.0f, false, std::pow (2.0, 1.0 / 12.0) },
        { 44100, 44100.0f, 84, -1.0f, -50.0f, true, std::pow (2.0, -1.5 / 12.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.soundRate << " Hz sound, note " << c.note << ", tune " << c.groupTune
                                         << ", fine " << c.fineTune << ", fixed " << c.fixedPitch);
        engine.sampleRate = c.engineRate;
        auto* g = engine.addGroup ("tuned");
        g->tune = c.groupTune;
        auto sample = ramp (400, 1.0e-4f);
        sample.sampleRate = c.soundRate;
        auto* zone = addZone (sample, g);
        zone->fineTune = c.fineTune;
        zone->fixedPitch = c.fixedPitch ? 1 : 0;

        MVoice voice (engine);
        ASSERT_TRUE (voice.start (zone, c.note, 127, 0));
        EXPECT_NEAR (voice.increment, c.expectedIncrement, 1.0e-6 * c.expectedIncrement);

        // Linear reading of a ramp is exact, so every sample shows where the voice reads.
        const auto out = render (voice, 100);
        for (int n = 0; n < 100; ++n)
        {
            ASSERT_TRUE (out[(size_t) n].playing);
            EXPECT_NEAR (out[(size_t) n].left, n * voice.increment * 1.0e-4, 1.0e-7) << "sample " << n;
        }
    }
}

TEST_F (VoiceTest, InterpolatorsFollowTheirFormulas)
{
    struct Layout
    {
        int channels;
        bool int16;
    };
    const Layout layouts[] = { { 2, false }, { 1, false }, { 2, true }, { 1, true } };

    for (int mode = 0; mode <= 3; ++mode)
    {
        for (const auto& layout : layouts)
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", " << layout.channels << " channels, "
                                             << (layout.int16 ? "16-bit" : "float"));
            engine.settings.interpolation = mode;
            // 30 kHz into 44.1 kHz: fractions all over 0..1, the first read at frame 0 (nothing
            // before it) and the last ones past the final frame.
            auto* zone = addZone (twoTones (64, layout.channels, layout.int16, 30000));
            zone->endFrame = 70;   // past the data: the last frame repeats

            MVoice voice (engine);
            OverridesPathVoice reference (engine);
            ASSERT_TRUE (voice.start (zone, 60, 127, 0));
            ASSERT_TRUE (reference.start (zone, 60, 127, 0));

            double position = 0.0;
            int rendered = 0;
            for (;; ++rendered)
            {
                float l, r, refL, refR;
                const bool playing = voice.renderSample (l, r);
                EXPECT_EQ (playing, reference.renderSample (refL, refR));
                if (! playing)
                    break;

                const double expectedLeft = expectedAt (*zone, mode, position, false);
                const double expectedRight = layout.channels == 1 ? expectedLeft : expectedAt (*zone, mode, position, true);
                ASSERT_NEAR (l, expectedLeft, 2.0e-6) << "sample " << rendered << " at " << position;
                ASSERT_NEAR (r, expectedRight, 2.0e-6) << "sample " << rendered << " at " << position;
                EXPECT_NEAR (refL, l, 1.0e-7);
                EXPECT_NEAR (refR, r, 1.0e-7);
                position += voice.increment;
            }
            EXPECT_EQ (rendered, 102);   // the voice stops once it reaches the end frame
        }
    }
}

TEST_F (VoiceTest, ReadsAtTheFullPositionFarIntoALongSample)
{
    // Beyond 2^17 frames a single-precision position keeps only 1/64 frame of fraction;
    // reading this tone at such a rounded position is off by up to 0.004.
    engine.settings.interpolation = 2;
    SynthSample sample;
    sample.sampleRate = 30000;
    for (int k = 0; k < 300000; ++k)
        sample.samples.push_back (std::sin (0.5f * (float) (k % 1000)));
    auto* zone = addZone (sample);
    zone->startFrame = 200000;

    MVoice voice (engine);
    ASSERT_TRUE (voice.start (zone, 60, 127, 0));
    double position = 200000.0;
    for (int n = 0; n < 200; ++n)
    {
        float l, r;
        ASSERT_TRUE (voice.renderSample (l, r));
        ASSERT_NEAR (l, expectedAt (*zone, 2, position, false), 1.0e-5) << "sample " << n;
        position += voice.increment;
    }
}

TEST_F (VoiceTest, LoopsCarryTheOvershootBackToTheLoopStart)
{
    struct Case
    {
        int playMode;
        std::uint64_t startFrame, endFrame;
        double secondPosition;   // after one sample at 1.5 frames per sample
    };
    const Case cases[] = {
        { 2, 1999, 2999, 1000.5 },
        { 2, 1500, 2999, 1501.5 },
        { 0, 1999, 2999, 2000.5 },
        { 1, 1999, 2999, 2000.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "play mode " << c.playMode << " from " << c.startFrame);
        auto sample = ramp (3000, 1.0e-4f);
        sample.sampleRate = 66150;   // 1.5 frames per sample
        auto* zone = addZone (sample);
        zone->playMode = c.playMode;
        zone->startFrame = c.startFrame;
        zone->loopStart = 1000;
        zone->loopEnd = 2000;

        MVoice voice (engine);
        ASSERT_TRUE (voice.start (zone, 60, 127, 0));
        ASSERT_DOUBLE_EQ (voice.increment, 1.5);
        EXPECT_NEAR (render (voice, 1)[0].left, (double) c.startFrame * 1.0e-4, 1.0e-6);
        EXPECT_DOUBLE_EQ (voice.position, c.secondPosition);
        EXPECT_NEAR (render (voice, 1)[0].left, c.secondPosition * 1.0e-4, 1.0e-6);
    }
}

// Around the wrap a transposed note interpolates the loop as it plays: past the loop's
// last frame its first ones, and once a pass has ended, before its first frame its last.
TEST_F (VoiceTest, InterpolatesAcrossTheLoopWrapWithTheLoopsOwnFrames)
{
    auto sample = ramp (3000, 1.0e-4f);
    sample.sampleRate = 55125;   // 1.25 frames per sample
    auto* zone = addZone (sample);
    zone->playMode = 2;
    zone->startFrame = 1997;
    zone->loopStart = 1000;
    zone->loopEnd = 2000;

    struct Step
    {
        double position;
        std::int64_t frames[4];   // the four neighbours read
    };
    const Step steps[] = {
        { 1998.25, { 1997, 1998, 1999, 1000 } },
        { 1999.5, { 1998, 1999, 1000, 1001 } },
        { 1000.75, { 1999, 1000, 1001, 1002 } },
    };

    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "interpolation " << mode);
        engine.settings.interpolation = mode;
        MVoice voice (engine);
        OverridesPathVoice reference (engine);
        ASSERT_TRUE (voice.start (zone, 60, 127, 0));
        ASSERT_TRUE (reference.start (zone, 60, 127, 0));
        render (voice, 1);
        render (reference, 1);
        for (const auto& step : steps)
        {
            ASSERT_DOUBLE_EQ (voice.position, step.position);
            const double x = step.position - std::floor (step.position);
            double y[4];
            for (int k = 0; k < 4; ++k)
                y[k] = (double) (float) ((float) step.frames[k] * 1.0e-4f);
            const double expected = mode == 1 ? hermite (x, y[0], y[1], y[2], y[3]) : optimal (x, y[0], y[1], y[2], y[3]);
            EXPECT_NEAR (render (voice, 1)[0].left, expected, 1.0e-6) << "at " << step.position;
            EXPECT_NEAR (render (reference, 1)[0].left, expected, 1.0e-6) << "through the overrides at " << step.position;
        }
    }
}

TEST_F (VoiceTest, AVoiceEndsAtItsEndFrameAndALoopOnlyThere)
{
    auto* plain = addZone (constant (0.5f, 10));
    MVoice voice (engine);
    ASSERT_TRUE (voice.start (plain, 60, 127, 0));
    // Positions 0..8 are rendered; reaching frame 9 stops the voice within that sample.
    EXPECT_EQ (samplesUntilStop (voice), 9);
    EXPECT_FALSE (voice.isPlaying());

    auto* looped = addZone (constant (0.5f, 3000));
    looped->playMode = 2;
    looped->loopStart = 1000;
    looped->loopEnd = 2000;
    ASSERT_TRUE (voice.start (looped, 60, 127, 0));
    render (voice, 100000);
    EXPECT_TRUE (voice.isPlaying());

    voice.stop();
    looped->endFrame = 1500;   // an end inside the loop still ends it
    ASSERT_TRUE (voice.start (looped, 60, 127, 0));
    EXPECT_EQ (samplesUntilStop (voice), 1500);

    // A single cycle looped whole: its exclusive loop end lies one past the end frame, and
    // the voice repeats all of its frames.
    voice.stop();
    auto* cycle = addZone (ramp (9, 0.1f));
    cycle->playMode = 2;
    cycle->loopStart = 0;
    cycle->loopEnd = 9;
    cycle->validatePoints();
    ASSERT_EQ (cycle->loopEnd, 9u);
    ASSERT_TRUE (voice.start (cycle, 60, 127, 0));
    const auto out = render (voice, 40);
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_TRUE (out[(std::size_t) i].playing) << "sample " << i;
        EXPECT_NEAR (out[(std::size_t) i].left, 0.1f * (float) (i % 9), 1.0e-5f) << "sample " << i;
    }
}

TEST_F (VoiceTest, EnvelopeStagesTakeAboutTheirSetTimes)
{
    auto* zone = addZone (constant (1.0f, 100));
    zone->playMode = 2;
    zone->loopStart = 0;
    zone->loopEnd = 99;
    MVoice voice (engine);

    auto restart = [&] (float attack, float decay, float sustainDb, float release)
    {
        voice.stop();
        zone->attack = attack;
        zone->decay = decay;
        zone->sustainDb = sustainDb;
        zone->release = release;
        zone->updateCoefficients();
        ASSERT_TRUE (voice.start (zone, 60, 127, 0));
    };

    // Attack 0 ms: full level from the first sample.
    restart (0.0f, 0.0f, 0.0f, 100.0f);
    EXPECT_FLOAT_EQ (render (voice, 1)[0].left, 1.0f);

    // Attack 10 ms at 44.1 kHz: full level after about 441 samples.
    restart (10.0f, 0.0f, 0.0f, 100.0f);
    const auto attack = render (voice, 600);
    int firstFull = 0;
    while (attack[(size_t) firstFull].left < 1.0f)
        ++firstFull;
    EXPECT_NEAR (firstFull, 441, 5);
    EXPECT_NEAR (attack[220].left, 1.5873 * (1.0 - std::exp (-221.0 / 441.0)), 0.01);

    // Sustain -6 dB with decay 0: a 1 ms time constant instead of a jump.
    restart (0.0f, 0.0f, -6.0f, 100.0f);
    const auto decay = render (voice, 1000);
    const double sustain = std::pow (10.0, -6.0 / 20.0);
    EXPECT_FLOAT_EQ (decay[0].left, 1.0f);
    EXPECT_NEAR (decay[44].left, sustain + (1.0 - sustain) * std::exp (-1.0), 0.01);
    EXPECT_NEAR (decay[999].left, sustain, 1.0e-4);

    // Release 100 ms from full level: silent after about one time constant.
    restart (0.0f, 0.0f, 0.0f, 100.0f);
    render (voice, 10);
    voice.noteOff();
    EXPECT_TRUE (voice.isReleasing());
    EXPECT_NEAR (samplesUntilStop (voice), 4386, 10);

    // Release 0 on a normal zone still fades, over 1 ms.
    restart (0.0f, 0.0f, 0.0f, 0.0f);
    render (voice, 10);
    voice.noteOff();
    EXPECT_NEAR (samplesUntilStop (voice), 44, 2);

    // The fast rate: about 44 samples whatever the release time.
    restart (0.0f, 0.0f, 0.0f, 1000.0f);
    render (voice, 10);
    voice.quickRelease();
    EXPECT_NEAR (samplesUntilStop (voice), 44, 2);

    // A one-shot with release 0 has no release: it is silenced at once.
    zone->playMode = 1;
    restart (0.0f, 0.0f, 0.0f, 0.0f);
    render (voice, 10);
    voice.quickRelease();
    EXPECT_EQ (samplesUntilStop (voice), 1);
}

TEST_F (VoiceTest, AStolenVoiceFadesFastThenPlaysTheQueuedNote)
{
    auto* first = addZone (constant (0.25f, 100000));
    auto* second = addZone (constant (0.75f, 100000));
    MVoice voice (engine);
    ASSERT_TRUE (voice.start (first, 60, 127, 0));
    render (voice, 10);

    voice.steal();
    EXPECT_FALSE (voice.start (second, 64, 127, 3));
    EXPECT_TRUE (voice.isPendingFor (64, 3));
    EXPECT_FALSE (voice.isPendingFor (64, 4));
    EXPECT_FALSE (voice.isPendingFor (65, 3));

    int fade = 0;
    float l = 0.0f, r = 0.0f;
    while (voice.getZone() == first && fade < 1000)
    {
        voice.renderSample (l, r);
        ++fade;
    }
    EXPECT_NEAR (fade, 44, 2);
    EXPECT_TRUE (voice.isPlaying());
    EXPECT_EQ (voice.getNote(), 64);
    EXPECT_EQ (voice.getChannel(), 3);
    render (voice, 5);
    voice.renderSample (l, r);
    EXPECT_FLOAT_EQ (l, 0.75f);

    // A second steal before the fade ends starts the queued note at once.
    voice.steal();
    voice.start (first, 67, 127, 0);
    voice.steal();
    EXPECT_EQ (voice.getZone(), first);
    EXPECT_EQ (voice.getNote(), 67);
    EXPECT_TRUE (voice.isPlaying());

    // A cancelled queue leaves the voice free after the fade.
    voice.steal();
    voice.start (second, 70, 127, 0);
    voice.cancelPending();
    samplesUntilStop (voice);
    EXPECT_FALSE (voice.isPlaying());
    EXPECT_EQ (voice.getNote(), 67);
}

TEST_F (VoiceTest, GainsMoveInStepsOfOneHundredth)
{
    engine.settings.velocityCurve = 2;
    auto* zone = addZone (constant (1.0f, 100000));
    zone->ignoreVelocity = 1;
    MVoice voice (engine);
    ASSERT_TRUE (voice.start (zone, 60, 1, 0));

    // Started at the velocity-1 level, the gains slide to the velocity-free one.
    const double start = decibelsToGain (1.0f / 127.0f * 48.0f - 48.0f);
    EXPECT_DOUBLE_EQ (voice.gainLeft, start);
    const auto rising = render (voice, 120);
    const int steps = (int) std::ceil ((1.0 - start) / 0.01) - 1;
    for (int n = 0; n < steps; ++n)
        ASSERT_NEAR (rising[(size_t) n].left, start + 0.01 * (n + 1), 1.0e-6) << "sample " << n;
    EXPECT_FLOAT_EQ (rising[(size_t) steps].left, 1.0f);
    EXPECT_FLOAT_EQ (rising[119].right, 1.0f);

    // A group volume and pan change is followed the same way, each side on its own.
    group->volumeDb = -6.0f;
    group->pan = 0.5f;
    group->updateZones();
    const double target = std::pow (10.0, -6.0 / 20.0);
    const auto falling = render (voice, 100);
    EXPECT_NEAR (falling[0].left, 0.99, 1.0e-6);
    EXPECT_NEAR (falling[0].right, 0.99, 1.0e-6);
    EXPECT_NEAR (falling[49].left, 0.5, 1.0e-6);
    EXPECT_NEAR (falling[49].right, target, 1.0e-6);
    EXPECT_NEAR (falling[99].left, target * 0.5, 1.0e-6);
}

TEST_F (VoiceTest, GlideSlidesFromThePreviousNote)
{
    auto* zone = addZone (constant (0.5f, 1000000));

    // "Mono", 100 ms from note 60 to 72: from half the pitch to full pitch in 4410 samples.
    engine.settings.voiceMode = 1;
    engine.settings.glideTime = 100.0f;
    engine.lastNote = 60;
    MVoice voice (engine);
    ASSERT_TRUE (voice.start (zone, 72, 127, 0));
    EXPECT_FLOAT_EQ (voice.glideRatio, 0.5f);
    EXPECT_DOUBLE_EQ (voice.increment, 1.0);   // root key 60 an octave down
    int samples = 0;
    while (voice.glideRatio < 1.0f && samples < 10000)
    {
        float l, r;
        voice.renderSample (l, r);
        ++samples;
    }
    EXPECT_NEAR (samples, 4410, 2);
    EXPECT_DOUBLE_EQ (voice.increment, 2.0);

    // "Poly" never glides.
    engine.settings.voiceMode = 0;
    MVoice poly (engine);
    ASSERT_TRUE (poly.start (zone, 72, 127, 0));
    EXPECT_DOUBLE_EQ (poly.increment, 2.0);

    // "Legato": a new note on the playing voice keeps its place and level, and glides to the
    // new pitch relative to the note it started with.
    engine.settings.voiceMode = 2;
    engine.settings.glideTime = 50.0f;
    zone->attack = 100.0f;
    zone->updateCoefficients();
    MVoice legato (engine);
    ASSERT_TRUE (legato.start (zone, 60, 127, 0));
    render (legato, 1000);
    const double position = legato.position;
    const float level = legato.envelope;
    ASSERT_TRUE (legato.start (zone, 67, 127, 0));
    EXPECT_EQ (legato.getNote(), 67);
    EXPECT_DOUBLE_EQ (legato.position, position);
    EXPECT_FLOAT_EQ (legato.envelope, level);
    EXPECT_FLOAT_EQ (legato.glideTarget, semitoneRatio (7.0f));
    render (legato, 2210);
    EXPECT_NEAR (legato.increment, std::pow (2.0, 7.0 / 12.0), 1.0e-4);
    EXPECT_GT (legato.envelope, level);
}

// The ring reading that subclasses rely on: indices wrap, the frame before the ring start is
// the last frame of the previous pass, and the frames after its end come from the other half.
TEST_F (VoiceTest, RingReadsWrapAcrossTheHalves)
{
    class RingVoice final : public MVoice
    {
    public:
        explicit RingVoice (MInstrument& owner) : MVoice (owner, true) {}
        void readFrame (std::uint64_t index, float& left, float& right, bool wrapped) override
        {
            EXPECT_LT (index, 8u);
            left = (wrapped ? 100.0f : 0.0f) + (float) index;
            right = -left;
        }
    };

    engine.settings.interpolation = 0;
    auto* zone = addZone (constant (0.0f, 100));
    RingVoice voice (engine);
    ASSERT_TRUE (voice.start (zone, 60, 127, 0));
    voice.ringWrap = true;
    voice.ringFrames = 8;
    voice.previousLeft = 50.0f;
    voice.previousRight = -50.0f;

    struct Case
    {
        int mode;
        double position;
        double expected;   // left; right is its negative
    };
    const Case cases[] = {
        { 0, 3.0, 3.0 },
        { 0, 11.0, 3.0 },
        { 0, 7.5, 0.5 * 7.0 + 0.5 * 100.0 },
        { 0, 13.25, 5.25 },
        { 1, 0.5, hermite (0.5, 50.0, 0.0, 1.0, 2.0) },
        { 1, 7.5, hermite (0.5, 6.0, 7.0, 100.0, 101.0) },
        { 2, 6.25, optimal (0.25, 5.0, 6.0, 7.0, 100.0) },
        { 2, 9.75, optimal (0.75, 0.0, 1.0, 2.0, 3.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " at " << c.position);
        voice.interpolation = c.mode;
        float l, r;
        voice.readInterpolated (c.position, l, r);
        EXPECT_NEAR (l, c.expected, 1.0e-4);
        EXPECT_NEAR (r, -c.expected, 1.0e-4);
    }
}

TEST_F (VoiceTest, PitchFollowsTheLfoOnlyOnThePitchDestination)
{
    auto* zone = addZone (constant (0.5f, 100000));
    struct Case
    {
        int destination;
        float depth, output;
        double expectedIncrement;
    };
    const Case cases[] = {
        { 1, 0.5f, 1.0f, std::pow (2.0, 0.5 / 12.0) },
        { 1, 1.0f, -0.25f, std::pow (2.0, -0.25 / 12.0) },
        { 2, 1.0f, 1.0f, 1.0 },
        { 3, 1.0f, 1.0f, 1.0 },
        { 1, 0.0f, 1.0f, 1.0 },   // no depth: the pitch is left alone
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "destination " << c.destination << ", depth " << c.depth
                                         << ", output " << c.output);
        engine.settings.lfoDestination = 0;
        engine.settings.lfoDepth = 0.0f;
        MVoice voice (engine);
        ASSERT_TRUE (voice.start (zone, 60, 127, 0));
        engine.settings.lfoDestination = c.destination;
        engine.settings.lfoDepth = c.depth;
        engine.lfo.output = c.output;
        render (voice, 1);
        EXPECT_NEAR (voice.increment, c.expectedIncrement, 1.0e-6);
    }
}

// Values a damaged instrument can carry must neither move the read outside the sample nor
// make the output infinite.
TEST_F (VoiceTest, DamagedValuesKeepTheVoiceInsideItsSampleAndFinite)
{
    struct Case
    {
        const char* what;
        int soundRate;
        float fineTune;
        float engineRate;
        std::int32_t velocityLowDb, velocityHighDb;
    };
    const Case cases[] = {
        { "negative sound rate", -44100, 0.0f, 44100.0f, -48, 0 },
        { "no engine rate", 44100, 0.0f, 0.0f, -48, 0 },
        { "NaN tuning", 44100, std::nanf (""), 44100.0f, -48, 0 },
        { "huge tuning", 44100, 1.0e30f, 44100.0f, -48, 0 },
        { "velocity span overflowing int32", 44100, 0.0f, 44100.0f, 2147483647, 2147483647 },
        { "huge velocity level", 44100, 0.0f, 44100.0f, 1000000, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.sampleRate = c.engineRate;
        engine.settings.velocityLowDb = c.velocityLowDb;
        engine.settings.velocityHighDb = c.velocityHighDb;
        auto sample = constant (0.5f, 1000);
        sample.sampleRate = c.soundRate;
        auto* zone = addZone (sample);
        zone->fineTune = c.fineTune;
        zone->attack = zone->decay = zone->release = 0.0f;
        zone->updateCoefficients();

        MVoice voice (engine);
        ASSERT_TRUE (voice.start (zone, 60, 100, 0));
        for (int n = 0; n < 2000; ++n)
        {
            float l = 0.0f, r = 0.0f;
            if (! voice.renderSample (l, r))
                break;
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << "sample " << n;
            ASSERT_GE (voice.position, 0.0);
            ASSERT_LE (voice.position, 1000.0);
        }
    }
}
