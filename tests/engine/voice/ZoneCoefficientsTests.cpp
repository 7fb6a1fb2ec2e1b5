#include "tests/engine/voice/VoiceFixture.h"

#include <cmath>

namespace
{
double coefficientFor (double milliseconds, double sampleRate)
{
    return 1.0 - std::exp (-1.0 / (milliseconds * sampleRate / 1000.0));
}

double gainOf (double decibels)
{
    return std::pow (10.0, decibels / 20.0);
}
} // namespace

TEST_F (VoiceTest, ZoneLevelAndPanCombineZoneAndGroup)
{
    struct Case
    {
        float zoneDb, groupDb, zonePan, groupPan;
        double volume, left, right;
    };
    const Case cases[] = {
        { 0.0f, -60.0f, 0.0f, 0.0f, 0.0, 1.0, 1.0 },                   // the floor of the group's gain mutes it
        { 0.0f, -80.0f, 0.0f, 0.0f, 0.0, 1.0, 1.0 },
        { 0.0f, -59.9f, 0.0f, 0.0f, gainOf (-59.9), 1.0, 1.0 },        // above it the gain is continuous
        { 0.0f, -30.0f, 0.0f, 0.0f, gainOf (-30.0), 1.0, 1.0 },
        { -6.0f, 3.0f, 0.0f, 0.0f, gainOf (-3.0), 1.0, 1.0 },
        { 2.0f, -40.0f, 0.0f, 0.0f, gainOf (-38.0), 1.0, 1.0 },
        { 0.0f, 0.0f, -0.25f, -0.5f, 1.0, 1.0, 0.25 },
        { 0.0f, 0.0f, 0.5f, 0.25f, 1.0, 0.25, 1.0 },
        { 0.0f, 0.0f, 0.8f, 0.8f, 1.0, 0.0, 1.0 },                     // the sum is clamped
        { 0.0f, 0.0f, -1.0f, -1.0f, 1.0, 1.0, 0.0 },
    };

    auto* zone = addZone (constant (0.0f, 10));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "zone " << c.zoneDb << " dB pan " << c.zonePan << ", group "
                                         << c.groupDb << " dB pan " << c.groupPan);
        zone->volumeDb = c.zoneDb;
        zone->pan = c.zonePan;
        group->volumeDb = c.groupDb;
        group->pan = c.groupPan;
        group->updateZones();
        EXPECT_NEAR (zone->volumeGain, c.volume, 1.0e-6);
        EXPECT_NEAR (zone->panGainLeft, c.left, 1.0e-6);
        EXPECT_NEAR (zone->panGainRight, c.right, 1.0e-6);
    }

    // Without a group only the zone's own values count.
    zone->group = nullptr;
    zone->volumeDb = -6.0f;
    zone->pan = 0.5f;
    zone->updateCoefficients();
    EXPECT_NEAR (zone->volumeGain, gainOf (-6.0), 1.0e-6);
    EXPECT_NEAR (zone->panGainLeft, 0.5, 1.0e-6);
    zone->group = group;
}

TEST_F (VoiceTest, EnvelopeCoefficientsFollowTimesScalesAndSampleRate)
{
    struct Case
    {
        float attack, decay, sustainDb, release;
        int playMode;
        float attackScale, decayScale, sustainScale, releaseScale;
        double attackCoef, decayCoef, releaseCoef, sustainGain;
    };
    const double sr = 44100.0;
    const Case cases[] = {
        // Zero times: instant attack, no decay at full sustain, a 1 ms release.
        { 0, 0, 0, 0, 0, 1, 1, 1, 1, 1.0, 0.0, coefficientFor (1, sr), 1.0 },
        // A one-shot keeps its release 0: it cannot be faded by its own release.
        { 0, 0, 0, 0, 1, 1, 1, 1, 1, 1.0, 0.0, 0.0, 1.0 },
        // A lowered sustain with decay 0 decays over 1 ms.
        { 0, 0, -6, 100, 0, 1, 1, 1, 1, 1.0, coefficientFor (1, sr), coefficientFor (100, sr), gainOf (-6) },
        // Scales multiply the times.
        { 10, 20, -12, 300, 0, 2, 0.5, 1, 3, coefficientFor (20, sr), coefficientFor (10, sr), coefficientFor (900, sr), gainOf (-12) },
        // The sustain scale adds (s - 1) * 30 dB, never above 0 dB.
        { 0, 0, -6, 100, 0, 1, 1, 0, 1, 1.0, coefficientFor (1, sr), coefficientFor (100, sr), gainOf (-36) },
        { 0, 0, -6, 100, 0, 1, 1, 2, 1, 1.0, 0.0, coefficientFor (100, sr), 1.0 },
        // A release scale of 0 still leaves a 1 ms release on a normal zone.
        { 0, 0, 0, 100, 2, 1, 1, 1, 0, 1.0, 0.0, coefficientFor (1, sr), 1.0 },
    };

    auto* zone = addZone (constant (0.0f, 10));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "attack " << c.attack << " decay " << c.decay << " sustain "
                                         << c.sustainDb << " release " << c.release << " mode " << c.playMode);
        zone->attack = c.attack;
        zone->decay = c.decay;
        zone->sustainDb = c.sustainDb;
        zone->release = c.release;
        zone->playMode = c.playMode;
        group->attackScale = c.attackScale;
        group->decayScale = c.decayScale;
        group->sustainScale = c.sustainScale;
        group->releaseScale = c.releaseScale;
        group->updateZones();
        EXPECT_NEAR (zone->attackCoef, c.attackCoef, 1.0e-6 * c.attackCoef);
        EXPECT_NEAR (zone->decayCoef, c.decayCoef, 1.0e-6 * c.decayCoef);
        EXPECT_NEAR (zone->releaseCoef, c.releaseCoef, 1.0e-6 * c.releaseCoef);
        EXPECT_NEAR (zone->sustainGain, c.sustainGain, 1.0e-6);
    }

    // The coefficients follow the engine's rate: 10 ms at 96 kHz.
    engine.sampleRate = 96000.0f;
    zone->attack = 10.0f;
    group->attackScale = 1.0f;
    group->updateZones();
    EXPECT_NEAR (zone->attackCoef, coefficientFor (10, 96000.0), 1.0e-9);
}
