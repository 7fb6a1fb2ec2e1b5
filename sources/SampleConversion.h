#pragma once

#include <cstddef>
#include <cstdint>

// Raw sample decoding shared by the sample sources. Runs on the reading thread
// ([loader thread] or the streaming thread), never on the audio thread.
namespace orvello::sources
{

enum class SampleEncoding
{
    unsupported,
    unsigned8,
    signed16,
    signed24,
    signed32,
    float32
};

int bytesPerSample (SampleEncoding encoding);

// One second of 24-bit stereo at 44.1 kHz: conversions go through pieces of this size.
constexpr std::size_t conversionBufferBytes = 264600;

/** The calling thread's scratch buffer of conversionBufferBytes bytes, allocated
    on the thread's first call and freed when the thread ends. Null only when that
    allocation failed. */
std::uint8_t* threadConversionBuffer();

/** Decodes frames of channels samples each; a frame starts every frameStride bytes
    (at least channels × bytesPerSample). Floats are full scale +-1.0. */
void decodeToFloat (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                    SampleEncoding encoding, float* out);

/** As decodeToFloat, giving the float value × 32768 truncated toward zero and
    clamped to the 16-bit range (NaN gives 0). */
void decodeToInt16 (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                    SampleEncoding encoding, std::int16_t* out);

} // namespace orvello::sources
