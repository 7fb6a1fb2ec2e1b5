/*
 * Convolves one channel with the built-in impulse response, one sample per call, scaling by 0.02
 * before and 2.7 after, 0.054 apart from the response itself.
 */
#include "effects/ConvolutionUnit.h"

#include "effects/BuiltInImpulse.h"

namespace
{
constexpr size_t headBlock = 128;
constexpr size_t tailBlock = 4096;
constexpr float inputGain = 0.02f;
constexpr float outputGain = 2.7f;
} // namespace

ConvolutionUnit::ConvolutionUnit()
{
    convolver.configure (headBlock, tailBlock, builtInImpulse, builtInImpulseLength);
}

float ConvolutionUnit::process (float input)
{
    float x = input * inputGain;
    convolver.process (&x, &x, 1);
    return x * outputGain;
}
