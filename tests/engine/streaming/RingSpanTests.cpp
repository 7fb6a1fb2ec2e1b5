// The ring's span loop, which reads runs of four frames straight from a half, against the
// ring's frame-by-frame reads (renderSample): small halves put the half's edges, the next
// half's first frames and the ring wraps at every place of a four-frame group.

#include "tests/engine/streaming/StreamingTestSupport.h"
#include "tests/engine/voice/SteadySpan.h"

#include "platform/CpuFeatures.h"

using namespace orvello::test;

namespace
{
struct RingLayout
{
    int channels;
    bool sixteenBit;
};
} // namespace

TEST (RingSpanLoop, MatchesTheFrameByFrameRingReads)
{
    const RingLayout layouts[] = { { 2, true }, { 2, false }, { 1, true }, { 1, false } };
    // A fifth up and a tritone down: every read between frames, steps above and below one.
    const int notes[] = { 67, 54 };

    for (const bool baseline : { false, true })
        for (int mode = 0; mode <= 2; ++mode)
            for (const auto& layout : layouts)
                for (const int note : notes)
                {
                    SCOPED_TRACE (testing::Message() << (baseline ? "baseline" : "wide") << " vectors, mode " << mode << ", "
                                                     << layout.channels << " channels, " << (layout.sixteenBit ? "16-bit" : "float")
                                                     << " rings, note " << note);
                    orvello::platform::limitToBaselineVectors (baseline);
                    StreamingEngine streaming (1000, layout.sixteenBit);
                    streaming.engine.settings.interpolation = mode;
                    // The loop wraps inside the rings, not at their edges.
                    auto* zone = streaming.addZone (30000, layout.channels, { 0, 2, 1500, 21337, 0 });
                    auto& voice = streaming.voice (0);
                    auto& reference = streaming.voice (1);
                    ASSERT_TRUE (voice.start (zone, note, 100, 0));
                    ASSERT_TRUE (reference.start (zone, note, 100, 0));

                    const auto span = steadySpan();
                    std::vector<float> left (SpanModulation::capacity), right (SpanModulation::capacity);
                    std::vector<float> voiceLeft (SpanModulation::capacity), voiceRight (SpanModulation::capacity);
                    float* channels[] = { left.data(), right.data() };
                    const SpanOutput output { channels, 1, 0, voiceLeft.data(), voiceRight.data() };

                    int rendered = 0;
                    for (int s = 0; s < 160; ++s)
                    {
                        std::fill (left.begin(), left.end(), 0.0f);
                        std::fill (right.begin(), right.end(), 0.0f);
                        voice.renderSpan (span, output);
                        for (int k = 0; k < SpanModulation::capacity; ++k, ++rendered)
                        {
                            float l = 0.0f, r = 0.0f;
                            ASSERT_TRUE (reference.renderSample (l, r));
                            ASSERT_EQ (left[(std::size_t) k], l) << "sample " << rendered;
                            ASSERT_EQ (right[(std::size_t) k], r) << "sample " << rendered;
                        }
                    }
                    EXPECT_EQ (voice.ringPosition, reference.ringPosition);
                    EXPECT_EQ (voice.currentHalf, reference.currentHalf);
                }
    orvello::platform::limitToBaselineVectors (false);
}
