// The span loop, which renders the steady state four frames at a time, against the
// frame-by-frame path (renderSample) as the reference: the same voice gives the same bits,
// sample for sample, whichever way it runs.

#include "tests/engine/voice/VoiceFixture.h"
#include "tests/engine/voice/SteadySpan.h"

#include <cmath>

namespace
{
// The slow sine runs at c + 1 times the base rate and the fast one is shifted by c radians, so two
// channels never carry the same signal and a swapped or doubled channel shows. The peak stays
// below 0.6 + 0.3 = 0.9, inside full scale.
SynthSample tones (int frames, int channels, bool int16)
{
    SynthSample s;
    s.channels = channels;
    s.int16 = int16;
    // Samples are interleaved: with two channels the order is frame 0 channel 0, frame 0 channel
    // 1, frame 1 channel 0.
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < channels; ++c)
            s.samples.push_back ((float) (0.6 * std::sin (0.05 * k * (c + 1)) + 0.3 * std::sin (0.71 * k + c)));
    return s;
}

} // namespace

TEST_F (VoiceTest, SpanLoopMatchesTheFrameByFrameReference)
{
    enum Scenario { heldLoop, oneShotToTheEnd, releaseToSilence, gainsSliding };
    struct Layout
    {
        int channels;
        bool int16;
    };
    const Layout layouts[] = { { 2, true }, { 2, false }, { 1, true }, { 1, false } };
    // The one-shot from four start frames: the sample's last frames fall on every place of
    // a four-frame run.
    const std::pair<Scenario, int> cases[] = { { heldLoop, 0 },        { oneShotToTheEnd, 0 }, { oneShotToTheEnd, 1 },
                                               { oneShotToTheEnd, 2 }, { oneShotToTheEnd, 3 }, { releaseToSilence, 0 },
                                               { gainsSliding, 0 } };

    // 3 modes x 4 layouts x 7 cases give 84 runs.
    for (int mode = 0; mode <= 2; ++mode)
        for (const auto& layout : layouts)
            for (const auto& [scenario, startFrame] : cases)
            {
                // The scenario prints as its enum number, so 2 in a failure means
                // releaseToSilence.
                SCOPED_TRACE (testing::Message() << "mode " << mode << ", " << layout.channels << " channels, "
                                                 << (layout.int16 ? "16-bit" : "float") << ", scenario " << scenario
                                                 << ", start " << startFrame);
                engine.settings.interpolation = mode;
                // Loop, end frame and ignoreVelocity are set only in some scenarios and never put
                // back, so each run takes its zone from its own addZone call.
                auto* zone = addZone (tones (3000, layout.channels, layout.int16));
                zone->attack = 4.0f;
                zone->decay = 30.0f;
                zone->sustainDb = -6.0f;
                zone->release = 10.0f;
                if (scenario == heldLoop)
                {
                    zone->playMode = 2;
                    zone->loopStart = 700;
                    zone->loopEnd = 1901;
                }
                zone->startFrame = (std::uint64_t) startFrame;
                if (scenario == oneShotToTheEnd)
                    zone->endFrame = 3040;   // past the data, where the last frame repeats
                if (scenario == gainsSliding)
                    zone->ignoreVelocity = 1;
                // Turns the times and levels set above into the coefficients the voices run on, so
                // it has to follow the last field change and precede start.
                zone->updateCoefficients();

                // A fifth up (every read between frames), at velocity 40 where the gains slide.
                MVoice voice (engine), reference (engine);
                ASSERT_TRUE (voice.start (zone, 67, 40, 0));
                ASSERT_TRUE (reference.start (zone, 67, 40, 0));

                const auto span = steadySpan();
                std::vector<float> left (SpanModulation::capacity), right (SpanModulation::capacity);
                std::vector<float> voiceLeft (SpanModulation::capacity), voiceRight (SpanModulation::capacity);
                float* channels[] = { left.data(), right.data() };
                const SpanOutput output { channels, 1, 0, voiceLeft.data(), voiceRight.data() };

                int rendered = 0;
                // The limit of 40 spans ends the held loop, which would play on forever; the other
                // scenarios have to finish within it.
                for (int s = 0; s < 40 && voice.isPlaying(); ++s)
                {
                    // The release falls between two spans, so both voices get it before the same
                    // sample, number 4 * capacity.
                    if (scenario == releaseToSilence && s == 4)
                    {
                        voice.noteOff();
                        reference.noteOff();
                    }
                    // Cleared for each span, so that after the voice's end no sample of the
                    // previous span is left to be compared.
                    std::fill (left.begin(), left.end(), 0.0f);
                    std::fill (right.begin(), right.end(), 0.0f);
                    voice.renderSpan (span, output);
                    for (int k = 0; k < SpanModulation::capacity; ++k, ++rendered)
                    {
                        float l = 0.0f, r = 0.0f;
                        const bool playing = reference.renderSample (l, r);
                        if (! playing)
                        {
                            EXPECT_EQ (left[(std::size_t) k], 0.0f) << "sample " << rendered;
                            continue;
                        }
                        // Exact equality, with no tolerance: even a different rounding order in
                        // the span loop fails. ASSERT leaves the whole test at the first
                        // difference instead of reporting every later sample.
                        ASSERT_EQ (left[(std::size_t) k], l) << "sample " << rendered;
                        ASSERT_EQ (right[(std::size_t) k], r) << "sample " << rendered;
                    }
                    EXPECT_EQ (voice.isPlaying(), reference.isPlaying()) << "span " << s;
                }
                EXPECT_EQ (voice.isPlaying(), scenario == heldLoop);
                // Equal output could still hide state that has drifted apart, so the final
                // position and envelope must match exactly too.
                EXPECT_EQ (voice.position, reference.position);
                EXPECT_EQ (voice.envelope, reference.envelope);
            }
}
