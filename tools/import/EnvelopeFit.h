#pragma once

namespace orvello::tools
{

/** How the established SFZ players fall in decay and release: linearly in dB, this far down
    when the stage's time has passed. */
constexpr double sfzFallDepthDb = 80.0;

/** An SFZ amplitude envelope while the key is held, times in seconds: silence for delay, a
    linear rise over attack, full level for hold, then a fall of sfzFallDepthDb over decay
    that stops at the sustain level (0..1). */
struct SfzEnvelope
{
    double delay = 0.0;
    double attack = 0.0;
    double hold = 0.0;
    double decay = 0.0;
    double sustain = 1.0;
};

/** Engine envelope values (the zone's attack, decay and sustain) whose level curve stays closest
    to an SFZ envelope, and how far it strays. */
struct FittedEnvelope
{
    float attackMs = 0.0f;
    float decayMs = 0.0f;
    float sustainDb = 0.0f;
    double worstErrorDb = 0.0;   // largest level difference over the compared time
};

/** Fits the engine's envelope to the SFZ one over the first spanSeconds (levels below -60 dB
    count as -60 dB): the largest difference in dB is made as small as a search over attack,
    decay and sustain finds. */
FittedEnvelope fitEnvelope (const SfzEnvelope& envelope, double spanSeconds);

/** The engine's release time (ms) whose fall from startGain (0..1, the level the release
    starts at) stays closest to an SFZ release of releaseSeconds, and how far it strays: the
    largest difference in dB down to 30 dB below the start (lower levels count as that). The
    time found scales with releaseSeconds; the difference does not change with it. */
struct FittedRelease
{
    float releaseMs = 0.0f;
    double worstErrorDb = 0.0;
};
FittedRelease fitRelease (double releaseSeconds, double startGain);

} // namespace orvello::tools
