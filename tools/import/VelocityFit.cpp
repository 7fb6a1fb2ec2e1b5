#include "tools/import/VelocityFit.h"

#include "engine/VelocityCurves.h"
#include "records/InstrumentSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvello::tools
{
namespace
{
constexpr double floorDb = -120.0;

double decibels (double gain)
{
    return gain > 0.0 ? std::max (floorDb, 20.0 * std::log10 (gain)) : floorDb;
}

// The voice's velocity level in dB, as it computes it at the start of a note.
double engineDb (const InstrumentSettings& settings, int velocity)
{
    const double span = (double) std::abs ((std::int64_t) settings.velocityHighDb + settings.velocityLowDb);
    return std::clamp (velocityCurveValue (settings.velocityCurve, velocity) * span + settings.velocityLowDb, -200.0, 200.0);
}

// Greedy bands from the loudest velocity down: each grows while its differences span at most
// twice the tolerance. The first keeps the region's own volume while the curve follows within
// the tolerance, so a region's main zone keeps its values.
FittedVelocity bandsFor (const std::vector<double>& difference, int low, double toleranceDb)
{
    FittedVelocity fitted;
    double lowest = 0.0, highest = 0.0;
    bool unchanged = std::abs (difference.back()) <= toleranceDb;
    for (std::size_t k = difference.size(); k-- > 0;)
    {
        const double d = difference[k];
        const int velocity = low + (int) k;
        const bool fits = unchanged ? std::abs (d) <= toleranceDb : std::max (highest, d) - std::min (lowest, d) <= 2.0 * toleranceDb;
        if (fitted.bands.empty() || ! fits)
        {
            if (! fitted.bands.empty())
                unchanged = false;
            fitted.bands.push_back ({ velocity, velocity, 0.0f });
            lowest = highest = d;
        }
        else
        {
            lowest = std::min (lowest, d);
            highest = std::max (highest, d);
            fitted.bands.back().low = velocity;
        }
        fitted.bands.back().volumeDb = unchanged ? 0.0f : (float) (0.5 * (lowest + highest));
    }
    for (const auto& band : fitted.bands)
        for (int v = band.low; v <= band.high; ++v)
            fitted.worstErrorDb = std::max (fitted.worstErrorDb, std::abs (difference[(std::size_t) (v - low)] - band.volumeDb));
    return fitted;
}

FittedVelocity fewestBands (const std::vector<double>& difference, int low)
{
    for (double tolerance = velocityToleranceDb;; tolerance *= 1.5)
        if (auto fitted = bandsFor (difference, low, tolerance); (int) fitted.bands.size() <= maximumVelocityBands)
            return fitted;
}
} // namespace

double SfzVelocityResponse::gainAt (int velocity) const
{
    const int v = std::clamp (tracking < 0.0 ? 127 - velocity : velocity, 0, 127);
    double curve = (v / 127.0) * (v / 127.0);
    if (! curvePoints.empty())
    {
        std::map<int, double> points { { 0, 0.0 }, { 127, 1.0 } };
        for (const auto& [at, value] : curvePoints)
            points[at] = std::clamp (value, 0.0, 1.0);
        const auto after = points.lower_bound (v);
        if (after->first == v)
            curve = after->second;
        else
        {
            const auto before = std::prev (after);
            curve = before->second + (after->second - before->second) * (v - before->first) / (after->first - before->first);
        }
    }
    const double depth = std::min (std::abs (tracking), 100.0) / 100.0;
    return 1.0 - depth * (1.0 - curve);
}

FittedVelocity fitVelocity (const SfzVelocityResponse& response, int low, int high, const InstrumentSettings& settings)
{
    low = std::clamp (low, 0, 127);
    high = std::clamp (high, low, 127);
    std::vector<double> withCurve, withoutVelocity;
    for (int v = low; v <= high; ++v)
    {
        const double wanted = decibels (response.gainAt (v));
        withCurve.push_back (wanted - engineDb (settings, v));
        withoutVelocity.push_back (wanted);
    }
    auto fitted = fewestBands (withCurve, low);
    // Ignoring velocity starts a note at the curve's level and slides from there, so it is
    // chosen only where it saves bands or error.
    if (auto flat = fewestBands (withoutVelocity, low);
        flat.bands.size() < fitted.bands.size() || (flat.bands.size() == fitted.bands.size() && flat.worstErrorDb < fitted.worstErrorDb - 0.1))
    {
        flat.ignoreVelocity = true;
        fitted = flat;
    }
    return fitted;
}

} // namespace orvello::tools
