#pragma once

#include "effects/fftconvolver/Buffer.h"
#include "effects/fftconvolver/Convolver.h"

namespace fftconvolver
{

/** Two-stage zero-latency convolver: the first tail block of the response is convolved with
    the head's short partitions, ahead of time, and the rest with long partitions once per tail
    block. Configuration allocates; process does not. One thread at a time. */
class ImprovConv
{
public:
    ImprovConv() = default;
    virtual ~ImprovConv() = default;
    ImprovConv (const ImprovConv&) = delete;
    ImprovConv& operator= (const ImprovConv&) = delete;

    /** Loads an impulse response, starting from silence. Block sizes are rounded up to powers
        of two (the tail to at least the head). Always true; an empty or all-tiny response
        gives silence. */
    bool configure (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength);

    /** input and output may be the same array. */
    void process (const float* input, float* output, size_t n);

    void clear();

protected:
    /** Convolves tailJobInput into tailOutput (one tail block); here on the calling thread. */
    virtual void runTailJob();
    /** Waits for a running tail job; the inline job leaves nothing to wait for. */
    virtual void awaitTailJob() {}

private:
    size_t headBlockSize = 0;
    size_t tailBlockSize = 0;
    Convolver headConvolver;
    Convolver firstTailConvolver;
    Buffer<float> firstTailOutput;
    Buffer<float> firstTailReady;
    Convolver tailConvolver;
    Buffer<float> tailOutput;
    Buffer<float> tailReady;
    Buffer<float> tailInput;
    size_t tailFill = 0;
    size_t readyPos = 0;
    Buffer<float> tailJobInput;
};

} // namespace fftconvolver
