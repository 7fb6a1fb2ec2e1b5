#pragma once

#include "effects/audiofft/R4Fft.h"
#include "effects/fftconvolver/Buffer.h"
#include "effects/fftconvolver/FrequencyDomainBuffer.h"

#include <memory>
#include <vector>

namespace fftconvolver
{

/** Uniformly partitioned overlap-add convolution without block latency: every input sample
    reaches the output in the call that delivers it. The older partitions are summed and
    transformed once per block; within a block, a short call convolves the partial block with
    the first partition directly instead of transforming it forward and back. Configuration
    allocates; process does not. One thread at a time. */
class Convolver
{
public:
    Convolver() = default;
    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    /** Loads an impulse response, starting from silence. False only for a block size of 0
        (the convolver then stays cleared); an empty or all-tiny response gives true and
        silence. */
    bool configure (size_t blockSize, const float* ir, size_t irLength);

    /** input and output may be the same array. */
    void process (const float* input, float* output, size_t n);

    void clear();

private:
    void processByTransform (float* output, size_t pos, size_t m);
    void processDirectly (float* output, size_t pos, size_t m);

    size_t blockSize = 0;
    size_t segmentSize = 0;
    size_t partitionCount = 0;
    size_t binCount = 0;
    std::vector<std::unique_ptr<FrequencyDomainBuffer>> inputSpectra;
    std::vector<std::unique_ptr<FrequencyDomainBuffer>> irSpectra;
    Buffer<float> fftBuffer;
    audiofft::R4Fft fft;
    FrequencyDomainBuffer accumulator;
    FrequencyDomainBuffer work;
    Buffer<float> overlap;
    size_t current = 0;
    Buffer<float> inputBuffer;
    size_t fill = 0;
    Buffer<float> reversedHead;  // first partition of the response, last sample first
    Buffer<float> blockBase;     // older partitions' output plus overlap for the current block
    bool blockBaseReady = false;
    size_t transformCost = 0;    // multiply-adds of a forward and an inverse transform, roughly
};

/** Length of ir without its trailing samples below 0.000001 in magnitude. */
size_t trimmedLength (const float* ir, size_t irLength);

/** Smallest power of two not below n (1 for n = 0). */
size_t nextPowerOfTwo (size_t n);

} // namespace fftconvolver
