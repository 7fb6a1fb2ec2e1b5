/*
 * Copies blocks of the in-memory samples to the caller and advances a shared read position, so
 * each read continues where the last one ended and returns fewer frames, finally 0, at the end of
 * the data.
 */
#include "tools/demo/SynthesizedSound.h"

#include <algorithm>
#include <cmath>

namespace orvello::tools
{

SynthesizedSound::SynthesizedSound (std::vector<float> samples, std::int32_t sampleRate)
    : data (std::move (samples)), rate (sampleRate)
{
}

std::uint64_t SynthesizedSound::readInt16 (std::int16_t* buffer, std::uint64_t frames)
{
    const auto count = std::min<std::uint64_t> (frames, data.size() - position);
    // Clamping first keeps the result within -32767 to 32767; 0.5 becomes 16384.
    for (std::uint64_t i = 0; i < count; ++i)
        buffer[i] = static_cast<std::int16_t> (std::lround (std::clamp (data[position + i], -1.0f, 1.0f) * 32767.0f));
    position += count;
    return count;
}

std::uint64_t SynthesizedSound::readFloat (float* buffer, std::uint64_t frames)
{
    const auto count = std::min<std::uint64_t> (frames, data.size() - position);
    std::copy_n (data.begin() + static_cast<std::ptrdiff_t> (position), count, buffer);
    position += count;
    return count;
}

} // namespace orvello::tools
