#include "tools/import/EnvelopeFit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvello::tools
{
namespace
{
constexpr double floorGain = 0.001;   // -60 dB
constexpr double step = 0.001;        // seconds between compared points
// The engine's attack aims above full level and stops there: it takes this many time constants.
const double attackConstants = std::log (1.5873016 / (1.5873016 - 1.0));

double sfzLevel (const SfzEnvelope& e, double t)
{
    if (t < e.delay)
        return 0.0;
    t -= e.delay;
    if (t < e.attack)
        return t / e.attack;
    t -= e.attack;
    if (t < e.hold)
        return 1.0;
    t -= e.hold;
    if (e.decay <= 0.0)
        return e.sustain;
    return std::max (e.sustain, std::pow (10.0, -sfzFallDepthDb * t / e.decay / 20.0));
}

// The engine's curve in closed form (its per-sample steps are exact samples of it), with the
// rules it applies to the values: a sustain below full level decays in at least 1 ms.
struct EngineCurve
{
    explicit EngineCurve (const FittedEnvelope& f)
        : attack (f.attackMs / 1000.0),
          peakTime (attack * attackConstants),
          sustain (f.sustainDb <= -144.0f ? 0.0 : std::pow (10.0, f.sustainDb / 20.0)),
          decay (sustain < 1.0 && f.decayMs <= 0.0f ? 0.001 : f.decayMs / 1000.0)
    {
    }

    double level (double t) const
    {
        if (attack > 0.0 && t < peakTime)
            return 1.5873016 * (1.0 - std::exp (-t / attack));
        if (decay <= 0.0)
            return 1.0;
        return sustain + (1.0 - sustain) * std::exp (-(t - peakTime) / decay);
    }

    double attack, peakTime, sustain, decay;
};

float sustainDbOf (double gain)
{
    return gain > 0.0 ? static_cast<float> (20.0 * std::log10 (gain)) : -144.0f;
}

// The SFZ curve in dB at the compared points: a grid, and either side of each corner.
struct Reference
{
    Reference (const SfzEnvelope& envelope, double spanSeconds)
    {
        for (double t = 0.0; t <= spanSeconds; t += step)
            times.push_back (t);
        for (double corner : { envelope.delay, envelope.delay + envelope.attack, envelope.delay + envelope.attack + envelope.hold })
            for (double t : { corner - 1.0e-6, corner + 1.0e-6 })
                if (t > 0.0 && t <= spanSeconds)
                    times.push_back (t);
        for (double t : times)
            levels.push_back (std::max (sfzLevel (envelope, t), floorGain));
    }

    // The largest difference in dB, or a value above limitDb as soon as one is found. Compared
    // as gain ratios, which keeps logarithms out of the loop.
    double errorDb (const FittedEnvelope& engine, double limitDb) const
    {
        const EngineCurve curve (engine);
        const double limit = std::pow (10.0, std::min (limitDb, 300.0) / 20.0);
        double worst = 1.0;
        for (std::size_t i = 0; i < times.size() && worst <= limit; ++i)
        {
            const double level = std::max (curve.level (times[i]), floorGain);
            worst = std::max (worst, level > levels[i] ? level / levels[i] : levels[i] / level);
        }
        return 20.0 * std::log10 (worst);
    }

    std::vector<double> times, levels;
};
// The engine's release falls from the start level toward 1 - 1/0.63 and ends at 0.
constexpr double releaseTarget = 1.5873016 - 1.0;

constexpr double releaseFloorDb = 30.0;

// The largest dB difference over the compared fall, for a release of 1 s whose engine time
// constant is timeConstant seconds (both curves scale with the time).
double releaseErrorDb (double startGain, double timeConstant)
{
    constexpr int points = 4000;
    constexpr double step = 2.0 / points;
    const double floor = startGain * std::pow (10.0, -releaseFloorDb / 20.0);
    // Both falls shrink by a fixed factor per step: products keep exp and pow out of the loop.
    const double engineFactor = std::exp (-step / timeConstant);
    const double sfzFactor = std::pow (10.0, -sfzFallDepthDb * step / 20.0);
    double engineFall = startGain + releaseTarget, sfzFall = startGain;
    double worst = 1.0;
    for (int i = 0; i <= points; ++i, engineFall *= engineFactor, sfzFall *= sfzFactor)
    {
        const double engine = std::max (engineFall - releaseTarget, floor);
        const double sfz = std::max (sfzFall, floor);
        worst = std::max (worst, engine > sfz ? engine / sfz : sfz / engine);
        if (engine == floor && sfz == floor)
            break;   // both stay there
    }
    return 20.0 * std::log10 (worst);
}
} // namespace

FittedRelease fitRelease (double releaseSeconds, double startGain)
{
    FittedRelease fitted;
    if (! (releaseSeconds > 0.0) || ! (startGain > 0.0))
        return fitted;
    startGain = std::min (startGain, 1.0);
    // A coarse search over 1/24-octave steps from 1/32 to 64 times the time, then halving the
    // step around the best.
    double best = 1.0, bestError = releaseErrorDb (startGain, best);
    for (int k = -120; k <= 144; ++k)
        if (const double candidate = std::pow (2.0, k / 24.0), error = releaseErrorDb (startGain, candidate); error < bestError)
            best = candidate, bestError = error;
    for (double step = std::pow (2.0, 1.0 / 48.0); step > 1.0001; step = std::sqrt (step))
        for (const double candidate : { best / step, best * step })
            if (const double error = releaseErrorDb (startGain, candidate); error < bestError)
                best = candidate, bestError = error;
    fitted.releaseMs = static_cast<float> (1000.0 * releaseSeconds * best);
    fitted.worstErrorDb = bestError;
    return fitted;
}

FittedEnvelope fitEnvelope (const SfzEnvelope& envelope, double spanSeconds)
{
    FittedEnvelope best;
    best.attackMs = static_cast<float> (1000.0 * envelope.attack);
    // The engine's fall toward silence is a line in dB too: this time constant follows the SFZ
    // one exactly, the first guess at any sustain.
    best.decayMs = static_cast<float> (1000.0 * envelope.decay * 20.0 / (sfzFallDepthDb * std::log (10.0)));
    best.sustainDb = sustainDbOf (envelope.sustain);
    const Reference reference (envelope, spanSeconds);
    best.worstErrorDb = reference.errorDb (best, 1.0e300);
    if (best.worstErrorDb < 0.1 || spanSeconds <= 0.0)
        return best;

    std::vector<float> attacks { 0.0f };
    const double rise = envelope.delay + envelope.attack;
    for (int k = -12; k <= 12 && rise > 0.0; ++k)
        attacks.push_back (static_cast<float> (1000.0 * rise * std::pow (2.0, k / 6.0)));
    std::vector<float> decays { 0.0f, best.decayMs };
    for (int k = 0; k <= 48; ++k)
        decays.push_back (static_cast<float> (std::pow (10.0, k / 12.0)));   // 1 ms to 10 s
    std::vector<float> sustains { best.sustainDb, 0.0f };
    for (int k = 1; k <= 9; ++k)
        sustains.push_back (sustainDbOf (envelope.sustain + (1.0 - envelope.sustain) * k / 10.0));

    auto tryValue = [&] (float FittedEnvelope::*field, const std::vector<float>& values)
    {
        for (float value : values)
        {
            FittedEnvelope candidate = best;
            candidate.*field = value;
            candidate.worstErrorDb = reference.errorDb (candidate, best.worstErrorDb);
            if (candidate.worstErrorDb < best.worstErrorDb - 1.0e-9)
                best = candidate;
        }
    };
    for (int round = 0; round < 2; ++round)
    {
        tryValue (&FittedEnvelope::attackMs, attacks);
        tryValue (&FittedEnvelope::decayMs, decays);
        tryValue (&FittedEnvelope::sustainDb, sustains);
    }
    // At full sustain a decay time changes nothing.
    if (best.sustainDb == 0.0f)
        best.decayMs = 0.0f;
    return best;
}

} // namespace orvello::tools
