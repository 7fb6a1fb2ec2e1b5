#include "effects/BuiltInImpulse.h"

// Provisional: onset only until the designed response is checked in.
const float builtInImpulse[builtInImpulseLength] = {
    -139.0f / 32768.0f,
    -210.0f / 32768.0f,
    -317.0f / 32768.0f,
    -506.0f / 32768.0f,
    -774.0f / 32768.0f,
    -1082.0f / 32768.0f,
    -1194.0f / 32768.0f,
    -892.0f / 32768.0f,
    -236.0f / 32768.0f,
    758.0f / 32768.0f,
    2630.0f / 32768.0f,
    5831.0f / 32768.0f,
    10439.0f / 32768.0f,
    16241.0f / 32768.0f,
    22687.0f / 32768.0f,
    28669.0f / 32768.0f,
    32364.0f / 32768.0f
};
