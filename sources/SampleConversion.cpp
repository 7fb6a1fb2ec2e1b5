#include "sources/SampleConversion.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

static_assert (std::endian::native == std::endian::little, "sample data is stored little-endian");

namespace orvello::sources
{

namespace
{
    constexpr float scale7 = 1.0f / 128.0f;
    constexpr float scale15 = 1.0f / 32768.0f;
    constexpr float scale31 = 1.0f / 2147483648.0f;

    inline std::int32_t load24AsInt32 (const std::uint8_t* p)
    {
        // Bytes b0 b1 b2 placed in the top three bytes: the value × 256.
        const std::uint32_t bits = (std::uint32_t (p[0]) << 8) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 24);
        return static_cast<std::int32_t> (bits);
    }

    inline std::int32_t load32 (const std::uint8_t* p)
    {
        std::int32_t value;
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
        const float scaled = value * 32768.0f;
        if (! (scaled > -32768.0f)) // also catches NaN
            return std::isnan (scaled) ? 0 : -32768;
        if (scaled >= 32767.0f)
            return 32767;
        return static_cast<std::int16_t> (scaled);
    }

    struct FloatDecoder
    {
        float* out;

        void operator() (SampleEncoding encoding, const std::uint8_t* p)
        {
            switch (encoding)
            {
                case SampleEncoding::unsigned8: *out++ = float (int (*p) - 128) * scale7; break;
                case SampleEncoding::signed16:  *out++ = float (load16 (p)) * scale15; break;
                case SampleEncoding::signed24:  *out++ = float (load24AsInt32 (p)) * scale31; break;
                case SampleEncoding::signed32:  *out++ = float (load32 (p)) * scale31; break;
                case SampleEncoding::float32:   *out++ = loadFloat (p); break;
                case SampleEncoding::unsupported: break;
            }
        }
    };

    struct Int16Decoder
    {
        std::int16_t* out;

        void operator() (SampleEncoding encoding, const std::uint8_t* p)
        {
            switch (encoding)
            {
                case SampleEncoding::unsigned8: *out++ = static_cast<std::int16_t> ((int (*p) - 128) * 256); break;
                case SampleEncoding::signed16:  *out++ = load16 (p); break;
                // Integer division truncates toward zero, as the float route would.
                case SampleEncoding::signed24:  *out++ = static_cast<std::int16_t> (load24AsInt32 (p) / 65536); break;
                case SampleEncoding::signed32:  *out++ = static_cast<std::int16_t> (load32 (p) / 65536); break;
                case SampleEncoding::float32:   *out++ = floatToInt16 (loadFloat (p)); break;
                case SampleEncoding::unsupported: break;
            }
        }
    };

    template <SampleEncoding encoding, typename Decoder>
    void decodeFrames (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride, Decoder& decoder)
    {
        constexpr int sampleSize = encoding == SampleEncoding::unsigned8 ? 1
                                 : encoding == SampleEncoding::signed16  ? 2
                                 : encoding == SampleEncoding::signed24  ? 3 : 4;
        if (channels == 1)
        {
            for (std::size_t f = 0; f < frames; ++f)
                decoder (encoding, raw + f * frameStride);
        }
        else
        {
            for (std::size_t f = 0; f < frames; ++f)
            {
                const auto* frame = raw + f * frameStride;
                for (int c = 0; c < channels; ++c)
                    decoder (encoding, frame + c * sampleSize);
            }
        }
    }

    template <typename Decoder>
    void decode (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                 SampleEncoding encoding, Decoder decoder)
    {
        switch (encoding)
        {
            case SampleEncoding::unsigned8: decodeFrames<SampleEncoding::unsigned8> (raw, frames, channels, frameStride, decoder); break;
            case SampleEncoding::signed16:  decodeFrames<SampleEncoding::signed16>  (raw, frames, channels, frameStride, decoder); break;
            case SampleEncoding::signed24:  decodeFrames<SampleEncoding::signed24>  (raw, frames, channels, frameStride, decoder); break;
            case SampleEncoding::signed32:  decodeFrames<SampleEncoding::signed32>  (raw, frames, channels, frameStride, decoder); break;
            case SampleEncoding::float32:   decodeFrames<SampleEncoding::float32>   (raw, frames, channels, frameStride, decoder); break;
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
    return 0;
}

std::uint8_t* threadConversionBuffer()
{
    thread_local std::unique_ptr<std::uint8_t[]> buffer;
    if (buffer == nullptr)
        buffer.reset (new (std::nothrow) std::uint8_t[conversionBufferBytes]);
    return buffer.get();
}

void decodeToFloat (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                    SampleEncoding encoding, float* out)
{
    decode (raw, frames, channels, frameStride, encoding, FloatDecoder { out });
}

void decodeToInt16 (const std::uint8_t* raw, std::size_t frames, int channels, std::size_t frameStride,
                    SampleEncoding encoding, std::int16_t* out)
{
    decode (raw, frames, channels, frameStride, encoding, Int16Decoder { out });
}

} // namespace orvello::sources
