#pragma once

#include <array>

/** The wave-shaping curve of a diode pair with a series element: entry k holds the v that solves
    x = v + 0.02 sinh(v / 0.026) for x = (k - 5000) / 1000, solved ahead of time
    (effects/shaper/generate_shaper.py). [any thread] */
const std::array<float, 10001>& diodeShaperTable();
