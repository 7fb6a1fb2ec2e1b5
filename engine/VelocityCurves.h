#pragma once

#include <cmath>

// Velocity 0..127 to 0..1 by the instrument's `velocityCurve`: 0 "Normal" (concave),
// 1 "Weak" (convex), 2 "Strong" (linear); any other value reads as "Weak". Each row
// reaches exactly 1.0 at 127. Also the LFO depth when velocity is its source. [any thread]
inline float velocityCurveValue (int velocityCurve, int velocity)
{
    static constexpr short normal[128] = {
        3, 7, 14, 20, 27, 33, 39, 45, 51, 56, 61, 67, 72, 77, 81, 86, 91, 95, 100, 104, 108, 112, 116, 120,
        124, 127, 131, 134, 138, 141, 145, 148, 151, 154, 157, 160, 163, 166, 169, 171, 174, 177, 179, 182,
        184, 187, 189, 192, 194, 196, 198, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 222, 224,
        226, 228, 230, 231, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247, 248, 250, 251, 252, 254, 255,
        256, 258, 259, 260, 262, 263, 264, 265, 266, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 279,
        280, 281, 282, 283, 284, 285, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 294, 295, 296, 297,
        298, 299, 299, 300
    };

    const int v = velocity < 0 ? 0 : (velocity > 127 ? 127 : velocity);
    if (velocityCurve == 0)
        return (float) normal[v] / 300.0f;
    if (velocityCurve == 2)
        return (float) v / 127.0f;

    const double x = (v + 1) / 128.0;
    return (float) (1.0 - std::sqrt (1.0 - x * x));
}
