#pragma once

#include "effects/audiofft/FFTAbstract.h"

#include <cstdint>
#include <vector>

namespace audiofft
{

/** Real FFT computed as a complex FFT of N/2 points (bit reversal, then radix-4 passes, one
    radix-2 pass when N/2 is not a power of four) followed by the real/complex split step.
    All arithmetic is in double precision. Not thread-safe: one scratch buffer per instance. */
class R4Fft final : public FFTAbstract
{
public:
    R4Fft() = default;

    void prepare (size_t size) override;
    void forward (const float* input, float* re, float* im) override;
    void inverse (float* output, const float* re, const float* im) override;

    size_t getSize() const noexcept { return size; }

private:
    void bitReverse();
    void complexTransform (bool inverseDirection);

    size_t size = 0;
    // [0] table size of the complex twiddles, [1] of the split-step table, then the bit
    // reversal of the upper half of the index bits.
    std::vector<int32_t> workArea;
    // First N/4: cos/sin pairs of 2 pi j / (N/2), j < N/8. Next N/4: 0.5 cos(2 pi j / N), which
    // read from the end is 0.5 sin(2 pi j / N).
    std::vector<double> tables;
    std::vector<double> scratch;
};

} // namespace audiofft
