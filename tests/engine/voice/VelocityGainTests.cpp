/*
 * Starts a new voice for each combination of curve, velocity and decibel range and checks both the
 * gain it stores and the level it renders. The settings are written before start, which is where
 * the voice takes its gain from them.
 */
#include "tests/engine/voice/VoiceFixture.h"

TEST_F (VoiceTest, VelocitySetsTheGainOnEachCurve)
{
    struct Case
    {
        int curve, velocity, lowDb, highDb;
        double expectedGain;
    };
    // Curve 2 is linear in decibels: velocity 64 gives -48 + 48 * 64 / 127 = -23.81 dB.
    const Case cases[] = {
        { 0, 127, -48, 0, 1.0 },
        { 1, 127, -48, 0, 1.0 },
        { 2, 127, -48, 0, 1.0 },
        { 2, 64, -48, 0, 0.064491 },    // -23.81 dB: gain table entry 3619
        { 0, 64, -48, 0, 0.255859 },    // "Normal" row 226/300: -11.84 dB
        { 1, 64, -48, 0, 0.008561 },    // "Weak": -41.35 dB
        { 9, 64, -48, 0, 0.008561 },    // an unknown curve reads as "Weak"
        { 2, 0, -48, 0, 0.003981 },     // -48 dB
        { 2, 64, -24, 0, 0.254097 },    // -11.91 dB
        { 2, 64, -48, 12, 0.032174 },   // span |12 - 48| = 36: -29.86 dB
    };

    auto* zone = addZone (constant (1.0f, 1000));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "curve " << c.curve << ", velocity " << c.velocity << ", "
                                         << c.lowDb << ".." << c.highDb << " dB");
        engine.settings.velocityCurve = c.curve;
        engine.settings.velocityLowDb = c.lowDb;
        engine.settings.velocityHighDb = c.highDb;
        MVoice voice (engine);
        ASSERT_TRUE (voice.start (zone, 60, c.velocity, 0));
        EXPECT_NEAR (voice.velocityGain, c.expectedGain, 2.0e-3 * c.expectedGain);
        // The sample is a constant 1.0 played at root key, so the first output equals the gain
        // itself.
        EXPECT_FLOAT_EQ (render (voice, 1)[0].left, voice.velocityGain);
    }
}
