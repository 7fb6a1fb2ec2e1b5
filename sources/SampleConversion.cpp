/*
 * Decodes raw little-endian sample bytes into floats or 16-bit integers. Both public decoders go
 * through one switch that picks the encoding once per call; from there it is a template argument,
 * so the inner loops load, scale and store without testing it for each sample. 24-bit samples are
 * widened to 32 bits on loading and then share the signed32 scaling. A per-thread scratch buffer
 * is provided for raw bytes waiting to be decoded.
 */
#include "sources/SampleConversion.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// The memcpy loads below take the host's byte order, as does MWaveFile when it reads matching
// samples directly.
static_assert (std::endian::native == std::endian::little, "sample data is stored little-endian");

namespace orvello::sources
{

namespace
{
    // Each divides by the size of negative full scale, which becomes exactly -1.0; the largest
    // 8-bit value becomes 127 / 128 = 0.9921875.
    constexpr float scale7 = 1.0f / 128.0f;
    constexpr float scale15 = 1.0f / 32768.0f;
    constexpr float scale31 = 1.0f / 2147483648.0f;

    inline std::int32_t load24AsInt32 (const std::uint8_t* p)
    {
        // Bytes b0 b1 b2 placed in the top three bytes: the value × 256.
        const std::uint32_t bits = (std::uint32_t (p[0]) << 8) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 24);
        // The sample's sign bit is now bit 31, so no separate sign extension is needed: FF FF FF
        // (-1) becomes -256.
        return static_cast<std::int32_t> (bits);
    }

    inline std::int32_t load32 (const std::uint8_t* p)
    {
        std::int32_t value;
        // Copied because a raw sample can lie at any address, while reading through a cast pointer
        // would need an aligned one.
        std::memcpy (&value, p, sizeof (value));
        return value;
    }

    inline std::int16_t load16 (const std::uint8_t* p)
    {
        std::int16_t value;
        std::memcpy (&value, p, sizeof (value));
        return value;
    }

    inline float loadFloat (const std::uint8_t* p)
    {
        float value;
        std::memcpy (&value, p, sizeof (value));
        return value;
    }

    inline std::int16_t floatToInt16 (float value)
    {
        // 0.5 gives 16384; 1.0 gives 32768, one more than fits, and is held at 32767. The range
        // tests have to come before the cast, which is undefined for values that do not fit.
        const float scaled = value * 32768.0f;
        if (! (scaled > -32768.0f)) // also catches NaN
            return std::isnan (scaled) ? 0 : -32768;
        if (scaled >= 32767.0f)
            return 32767;
        return static_cast<std::int16_t> (scaled);
    }

    template <SampleEncoding encoding>
    constexpr std::size_t sampleSize = encoding == SampleEncoding::unsigned8 ? 1
                                     : encoding == SampleEncoding::signed16  ? 2
                                     : encoding == SampleEncoding::signed24  ? 3 : 4;

    // Raw sample as an integer (24-bit samples scaled to 32 bits) or as a float.
    template <SampleEncoding encoding>
    inline auto load (const std::uint8_t* p)
    {
        // Unsigned 8-bit audio is centred on 128: 0 gives -128 and 255 gives 127.
        if constexpr (encoding == SampleEncoding::unsigned8) return int (*p) - 128;
        else if constexpr (encoding == SampleEncoding::signed16) return std::int32_t (load16 (p));
        else if constexpr (encoding == SampleEncoding::signed24) return load24AsInt32 (p);
        else if constexpr (encoding == SampleEncoding::signed32) return load32 (p);
        else return loadFloat (p);
    }

    // A 24-bit sample by one 4-byte load; reads the byte after the sample.
    inline std::int32_t load24Wide (const std::uint8_t* p)
    {
        std::uint32_t bits;
        std::memcpy (&bits, p, sizeof (bits));
        // The shift pushes the extra byte out at the top, leaving the same value as
        // load24AsInt32().
        return static_cast<std::int32_t> (bits << 8);
    }

    template <SampleEncoding encoding, typename Value>
    inline float toFloat (Value value)
    {
        if constexpr (encoding == SampleEncoding::unsigned8) return float (value) * scale7;
        else if constexpr (encoding == SampleEncoding::signed16) return float (value) * scale15;
        else if constexpr (encoding == SampleEncoding::float32) return value;
        else return float (value) * scale31;
    }

    // Truncation shows just below zero: a 24-bit -1 is loaded as -256, and -256 / 65536 is 0,
    // where a right shift by 16 would give -1. For 8 bits, the factor 256 spans -32768 to 32512.
    template <SampleEncoding encoding, typename Value>
    inline std::int16_t toInt16 (Value value)
    {
        if constexpr (encoding == SampleEncoding::unsigned8) return static_cast<std::int16_t> (value * 256);
        else if constexpr (encoding == SampleEncoding::signed16) return static_cast<std::int16_t> (value);
        else if constexpr (encoding == SampleEncoding::float32) return floatToInt16 (value);
        // Integer division truncates toward zero, as the float route would.
        else return static_cast<std::int16_t> (value / 65536);
    }

    // The parameter has the type load() returns for this encoding, so float samples never pass
    // through an integer on the way to float output.
    template <SampleEncoding encoding, typename Sample>
    inline Sample convert (decltype (load<encoding> (nullptr)) value)
    {
        if constexpr (std::is_same_v<Sample, float>)
            return toFloat<encoding> (value);
        else
            return toInt16<encoding> (value);
    }

    // raw and out must not overlap, as __restrict promises the compiler, and out needs room for
    // frames * channels samples.
    template <SampleEncoding encoding, typename Sample>
    void decodeFrames (const std::uint8_t* __restrict raw, std::size_t frames, int channels, std::size_t frameStride,
                       Sample* __restrict out)
    {
        constexpr auto size = sampleSize<encoding>;
        if (frameStride == static_cast<std::size_t> (channels) * size)
        {
            // Packed frames: one flat run of samples.
            const std::size_t samples = frames * static_cast<std::size_t> (channels);
            std::size_t i = 0;
            if constexpr (encoding == SampleEncoding::signed24)
                for (; i + 1 < samples; ++i) // the last sample is loaded bytewise, so the run is never passed
                    out[i] = convert<encoding, Sample> (load24Wide (raw + i * size));
            for (; i < samples; ++i)
                out[i] = convert<encoding, Sample> (load<encoding> (raw + i * size));
        }
        else
        {
            // The frame size differs from the samples' total, so each frame is located by its
            // stride: mono signed16 with a stride of 8 reads bytes 0-1, then 8-9, and skips the
            // rest.
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    *out++ = convert<encoding, Sample> (load<encoding> (raw + f * frameStride + static_cast<std::size_t> (c) * size));
        }
    }

    template <typename Sample>
    void decode (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                 SampleEncoding encoding, Sample* out)
    {
        switch (encoding)
        {
            case SampleEncoding::unsigned8: decodeFrames<SampleEncoding::unsigned8> (raw, frames, channels, frameStride, out); break;
            case SampleEncoding::signed16:  decodeFrames<SampleEncoding::signed16>  (raw, frames, channels, frameStride, out); break;
            case SampleEncoding::signed24:  decodeFrames<SampleEncoding::signed24>  (raw, frames, channels, frameStride, out); break;
            case SampleEncoding::signed32:  decodeFrames<SampleEncoding::signed32>  (raw, frames, channels, frameStride, out); break;
            case SampleEncoding::float32:   decodeFrames<SampleEncoding::float32>   (raw, frames, channels, frameStride, out); break;
            // Nothing is written, so out keeps its contents.
            case SampleEncoding::unsupported: break;
        }
    }
}

int bytesPerSample (SampleEncoding encoding)
{
    switch (encoding)
    {
        case SampleEncoding::unsigned8: return 1;
        case SampleEncoding::signed16:  return 2;
        case SampleEncoding::signed24:  return 3;
        case SampleEncoding::signed32:
        case SampleEncoding::float32:   return 4;
        case SampleEncoding::unsupported: break;
    }
    // Reached for unsupported; a caller has to test for 0 before dividing by the result.
    return 0;
}

std::uint8_t* threadConversionBuffer()
{
    // One buffer per thread needs no lock, but the next use on the same thread overwrites its
    // contents. It is freed when the thread ends.
    thread_local std::unique_ptr<std::uint8_t[]> buffer;
    // With nothrow a failed allocation returns null, which callers have to test; the pointer then
    // stays null, so the next call tries again.
    if (buffer == nullptr)
        buffer.reset (new (std::nothrow) std::uint8_t[conversionBufferBytes]);
    return buffer.get();
}

void decodeToFloat (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                    SampleEncoding encoding, float* out)
{
    decode (raw, frames, channels, frameStride, encoding, out);
}

void decodeToInt16 (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                    SampleEncoding encoding, std::int16_t* out)
{
    decode (raw, frames, channels, frameStride, encoding, out);
}

} // namespace orvello::sources
