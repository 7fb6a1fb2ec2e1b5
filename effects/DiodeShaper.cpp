/*
 * Solves the diode equation numerically for 10001 evenly spaced inputs when the table is first
 * asked for, and hands out that one shared table from then on.
 */
#include "effects/DiodeShaper.h"

#include <algorithm>
#include <cmath>

namespace
{
double solveDiode (double x)
{
    // The left side grows monotonically in v and |v| <= |x|: bisect to double precision.
    double low = std::min (0.0, x), high = std::max (0.0, x);
    for (int i = 0; i < 200 && low < high; ++i)
    {
        const double mid = 0.5 * (low + high);
        // Between neighbouring doubles the midpoint rounds onto one end, so no further halving is
        // possible.
        if (mid <= low || mid >= high)
            break;
        if (mid + 0.02 * std::sinh (mid / 0.026) < x)
            low = mid;
        else
            high = mid;
    }
    return 0.5 * (low + high);
}

std::array<float, 10001> makeTable()
{
    std::array<float, 10001> table {};
    table[5000] = 0.0f;
    for (int k = 5001; k <= 10000; ++k)
    {
        table[size_t (k)] = float (solveDiode ((k - 5000) / 1000.0));
        // The equation is odd in v, so k = 6000 (x = 1) also gives entry 4000, negated.
        table[size_t (10000 - k)] = -table[size_t (k)];
    }
    return table;
}
} // namespace

const std::array<float, 10001>& diodeShaperTable()
{
    static const std::array<float, 10001> table = makeTable();
    return table;
}
