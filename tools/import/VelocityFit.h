#pragma once

#include <map>
#include <vector>

struct InstrumentSettings;

namespace orvello::tools
{

/** An SFZ region's amplitude by velocity: amp_veltrack (-100..100 %) over the velocity curve,
    which is (v/127)^2 unless amp_velcurve_N points (0..1, joined by straight lines, 0 at
    velocity 0 and 1 at 127 unless given) replace it. A negative tracking reads the curve from
    the other end, so that velocity 127 is the quietest. */
struct SfzVelocityResponse
{
    double tracking = 100.0;
    std::map<int, double> curvePoints;

    /** The linear gain at a velocity 0..127. */
    double gainAt (int velocity) const;
};

/** Zones that play a region's velocity range with the engine's velocity model: one per band
    of velocities, each with its volume offset, all with or all without the velocity gain. */
struct FittedVelocity
{
    struct Band
    {
        int low = 0;
        int high = 127;
        float volumeDb = 0.0f;
    };
    bool ignoreVelocity = false;
    std::vector<Band> bands;     // from the loudest velocities down
    double worstErrorDb = 0.0;   // largest level difference over the range
};

/** Splits low..high into the fewest bands (at most maximumBands) whose engine level, with the
    instrument's velocity curve and range or with velocity ignored, plus the band's volume,
    stays within velocityToleranceDb of the response; when that takes too many bands, the bands
    are widened and the error grows. Levels below -120 dB count as -120 dB. */
FittedVelocity fitVelocity (const SfzVelocityResponse& response, int low, int high, const InstrumentSettings& settings);

constexpr int maximumVelocityBands = 24;
constexpr double velocityToleranceDb = 1.0;

} // namespace orvello::tools
