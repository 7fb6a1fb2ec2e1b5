#pragma once
inline float velocityCurveValue (int, int velocity) { return (float) velocity / 127.0f; }
