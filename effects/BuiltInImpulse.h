#pragma once

#include <cstddef>

/** The convolution stage's impulse response: 16-bit sample values scaled to +-1. */
extern const float builtInImpulse[];
constexpr size_t builtInImpulseLength = 4352;
