#pragma once

#include "effects/fftconvolver/ImprovConv.h"

/** One channel of the convolution stage: the built-in impulse response, zero latency.
    Construction sets up the convolver (allocates); processing does not. */
class ConvolutionUnit
{
public:
    ConvolutionUnit();

    /** [audio thread] */
    float process (float input);

private:
    fftconvolver::ImprovConv convolver;
};

/** The convolution stage's buffers, built off the audio thread when the stage is wanted. */
struct StereoConvolution
{
    ConvolutionUnit left;
    ConvolutionUnit right;
};
