#include "tools/import/EnvelopeFit.h"

#include <gtest/gtest.h>

using namespace orvello::tools;

TEST (ReleaseFit, FromFullLevelAboutAThirdOfTheSfzTimeAndLongerFromLowerLevels)
{
    // From full level the engine's fall reaches -20 dB at 0.84 time constants, SFZ's at a
    // quarter of the time: the fit lies near a third of it, within 5.5 dB of the line.
    const auto full = fitRelease (1.0, 1.0);
    EXPECT_GT (full.releaseMs, 300.0f);
    EXPECT_LT (full.releaseMs, 360.0f);
    EXPECT_LT (full.worstErrorDb, 5.5);
    EXPECT_GT (full.worstErrorDb, 1.0);   // the shapes differ: no fit is exact

    // The engine's fall toward its target below zero is the straighter the lower it starts:
    // fitted longer, and a little less close.
    struct Case
    {
        double startGain, lowestErrorDb, highestErrorDb;
    };
    float previous = full.releaseMs;
    for (const auto& c : { Case { 0.5, 5.0, 6.5 }, Case { 0.1, 5.5, 7.5 }, Case { 0.01, 5.5, 7.5 } })
    {
        SCOPED_TRACE (c.startGain);
        const auto lower = fitRelease (1.0, c.startGain);
        EXPECT_GT (lower.releaseMs, previous);
        EXPECT_GE (lower.worstErrorDb, c.lowestErrorDb);
        EXPECT_LE (lower.worstErrorDb, c.highestErrorDb);
        previous = lower.releaseMs;
    }
}

TEST (ReleaseFit, ScalesWithTheTimeAndZeroStaysZero)
{
    const auto second = fitRelease (1.0, 1.0);
    const auto twentieth = fitRelease (0.05, 1.0);
    EXPECT_NEAR (twentieth.releaseMs, second.releaseMs / 20.0f, 0.01f);
    EXPECT_NEAR (twentieth.worstErrorDb, second.worstErrorDb, 1e-9);
    for (const auto& [seconds, startGain] : { std::pair { 0.0, 1.0 }, std::pair { -1.0, 1.0 }, std::pair { 1.0, 0.0 } })
        EXPECT_EQ (fitRelease (seconds, startGain).releaseMs, 0.0f) << seconds << " s from " << startGain;
}

TEST (DecayFit, FallsEightyDecibelsOverTheDecayTimeAsSfzPlayersDo)
{
    // A decay to silence is a line in dB on both sides: the fit is exact, 20 dB down after a
    // quarter of the time (an exponential of time constant ampeg_decay was 2.2 dB down).
    SfzEnvelope toSilence;
    toSilence.decay = 1.0;
    toSilence.sustain = 0.0;
    const auto exact = fitEnvelope (toSilence, 1.0);
    EXPECT_LT (exact.worstErrorDb, 0.1);
    EXPECT_NEAR (exact.decayMs, 108.6f, 0.5f);   // 20 dB per 2.3 time constants

    // Toward a sustain level SFZ's line stops at a corner that the engine's curve rounds off:
    // within 3.5 dB, reached long before the decay time (an exponential fit took all of it).
    struct Case
    {
        double decay, sustain;
    };
    for (const auto& c : { Case { 1.0, 0.5 }, Case { 0.3, 0.1 }, Case { 2.0, 0.01 }, Case { 0.05, 0.5 } })
    {
        SCOPED_TRACE (std::to_string (c.decay) + " s to " + std::to_string (c.sustain));
        SfzEnvelope envelope;
        envelope.decay = c.decay;
        envelope.sustain = c.sustain;
        const auto fit = fitEnvelope (envelope, 1.0);
        EXPECT_LT (fit.worstErrorDb, 3.5);
        EXPECT_LT (fit.decayMs, 1000.0f * c.decay / 9.0f);
    }
}
