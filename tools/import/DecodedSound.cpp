/*
 * Presents FLAC files, Ogg Vorbis files and built-in waveforms as one kind of sound held wholly in
 * memory as interleaved floats. forPath() picks a producer function from the name or extension but
 * does not run it; open() runs it, checks the result and moves the samples in. Reads then copy or
 * convert from that buffer and advance a shared frame position, which seek() sets. Reads return
 * nothing until open() has succeeded, and close() drops the samples, so a later reopen() decodes
 * again.
 */
#include "tools/import/DecodedSound.h"

#include "sources/SampleConversion.h"
#include "tools/import/LowerCase.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace orvello::tools
{
namespace
{
// Carried through the decoder's untyped client pointer to the three callbacks. An error text left
// here makes decodeFlac() fail even if the decoder itself reports success.
struct FlacState
{
    DecodedSound::Frames* frames = nullptr;
    std::string error;
};

// Called by the decoder for each decoded block, with one integer array per channel; appends them
// interleaved to the output.
FLAC__StreamDecoderWriteStatus writeFlac (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                          void* client)
{
    auto& state = *static_cast<FlacState*> (client);
    const auto channels = static_cast<int> (frame->header.channels);
    const auto bits = static_cast<int> (frame->header.bits_per_sample);
    if (channels < 1 || channels > 2 || bits < 4 || bits > 32)
    {
        state.error = "holds " + std::to_string (channels) + " channels of " + std::to_string (bits) + " bits (needs mono or stereo)";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    auto& out = *state.frames;
    // No samples yet means this is the first block, which fixes the layout for the rest. The byte
    // count rounds up: 12 bits take 2 bytes, 20 bits take 3.
    if (out.samples.empty())
    {
        out.channels = channels;
        out.sampleRate = static_cast<int> (frame->header.sample_rate);
        out.bytesPerSample = (bits + 7) / 8;
    }
    else if (channels != out.channels)
    {
        state.error = "changes its channel count";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Divides by half the integer range, so at 16 bits -32768 becomes -1.0 and 32767 becomes just
    // under 1.0.
    const double scale = 1.0 / std::ldexp (1.0, bits - 1);
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
        for (int c = 0; c < channels; ++c)
            out.samples.push_back (static_cast<float> (buffer[c][i] * scale));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Only reserves memory in advance; the samples actually decoded decide the length. A stream that
// gives its total as 0, meaning unknown, simply reserves nothing.
void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    auto& state = *static_cast<FlacState*> (client);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
    {
        const auto& info = metadata->data.stream_info;
        const auto total = info.total_samples * info.channels;
        // A damaged header must not make us reserve more than a plausible sample.
        if (info.channels <= 2 && total <= (std::uint64_t (1) << 26))
            state.frames->samples.reserve (static_cast<std::size_t> (total));
    }
}

// The decoder may report several errors while it searches for the next good frame; the first is
// kept, as nearest to the cause.
void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
{
    auto& state = *static_cast<FlacState*> (client);
    if (state.error.empty())
        state.error = std::string ("is damaged (") + FLAC__StreamDecoderErrorStatusString[status] + ")";
}

bool decodeFlac (const std::filesystem::path& file, DecodedSound::Frames& frames, std::string& error)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return error = "cannot start the FLAC decoder", false;
    FlacState state;
    state.frames = &frames;
    // The decoder keeps the address of state, so state has to outlive it; both are finished with
    // before this function returns.
    bool ok = FLAC__stream_decoder_init_file (decoder, file.string().c_str(), writeFlac, flacMetadata, flacError, &state)
           == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (! ok)
        state.error = "cannot be opened as FLAC";
    else
        ok = FLAC__stream_decoder_process_until_end_of_stream (decoder) != 0;
    FLAC__stream_decoder_finish (decoder);
    FLAC__stream_decoder_delete (decoder);
    if (! ok || ! state.error.empty())
    {
        error = state.error.empty() ? "is not a readable FLAC file" : state.error;
        return false;
    }
    return true;
}

// Decodes through vorbisfile, which already delivers floats, so no scaling is needed. A failed
// ov_fopen leaves nothing to clear; after a successful one, every path reaches ov_clear.
bool decodeVorbis (const std::filesystem::path& file, DecodedSound::Frames& frames, std::string& error)
{
    OggVorbis_File vorbis;
    if (ov_fopen (file.string().c_str(), &vorbis) != 0)
        return error = "is not a readable Ogg Vorbis file", false;
    const vorbis_info* info = ov_info (&vorbis, -1);
    bool ok = info != nullptr && info->channels >= 1 && info->channels <= 2;
    if (! ok)
        error = "holds " + std::to_string (info != nullptr ? info->channels : 0) + " channels (needs mono or stereo)";
    else
    {
        frames.channels = info->channels;
        frames.sampleRate = static_cast<int> (info->rate);
        frames.bytesPerSample = 2;
        int section = 0;
        for (;;)
        {
            float** pcm = nullptr;
            // Returns frames per channel, at most 4096 at a time, 0 at the end and a negative code
            // on damage. The pcm arrays belong to the decoder and are copied out before the next
            // call.
            const long got = ov_read_float (&vorbis, &pcm, 4096, &section);
            if (got == 0)
                break;
            if (got < 0)
            {
                ok = false;
                error = "is damaged (Ogg Vorbis read error " + std::to_string (got) + ")";
                break;
            }
            // Chained streams may change the layout; one sample keeps one.
            const vorbis_info* now = ov_info (&vorbis, section);
            if (now == nullptr || now->channels != frames.channels)
            {
                ok = false;
                error = "changes its channel count";
                break;
            }
            for (long i = 0; i < got; ++i)
                for (int c = 0; c < frames.channels; ++c)
                    frames.samples.push_back (pcm[c][i]);
        }
    }
    ov_clear (&vorbis);
    return ok;
}

// One cycle of each waveform, band-limited to the harmonics below half the cycle length.
float generatorValue (const std::string& name, int frame)
{
    const double phase = 2.0 * std::numbers::pi * frame / DecodedSound::generatorCycleFrames;
    // Keeps every partial below half the sample rate, where it would alias. A cycle of 8 frames
    // would allow harmonics 1 to 3.
    const int harmonics = DecodedSound::generatorCycleFrames / 2 - 1;
    double value = 0.0;
    // The sums are Fourier series: the saw uses all harmonics with alternating signs, so it rises
    // from zero at frame 0; square and triangle use odd ones only. A name without a branch yields
    // 0.
    if (name == "*sine")
        value = std::sin (phase);
    else if (name == "*saw")
        for (int k = 1; k <= harmonics; ++k)
            value += (2.0 / std::numbers::pi) * std::sin (k * phase) / k * (k % 2 == 0 ? -1.0 : 1.0);
    else if (name == "*square")
        for (int k = 1; k <= harmonics; k += 2)
            value += (4.0 / std::numbers::pi) * std::sin (k * phase) / k;
    else if (name == "*triangle")
        for (int k = 1, sign = 1; k <= harmonics; k += 2, sign = -sign)
            value += (8.0 / (std::numbers::pi * std::numbers::pi)) * sign * std::sin (k * phase) / (double (k) * k);
    return static_cast<float> (value);
}

bool generate (const std::string& name, DecodedSound::Frames& frames)
{
    frames.sampleRate = DecodedSound::generatorRate;
    frames.channels = 1;
    frames.bytesPerSample = 2;
    if (name == "*noise")
    {
        // A second of noise, the same in every instrument.
        std::mt19937 generator (12345);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        frames.samples.resize (DecodedSound::generatorRate);
        for (auto& s : frames.samples)
            s = uniform (generator);
        return true;
    }
    // Sixteen cycles looped, and a few frames more so that interpolation at the loop end reads
    // the next cycle's start.
    constexpr int loopedFrames = 16 * DecodedSound::generatorCycleFrames;
    // The four extra frames repeat frames 0 to 3 through the modulo below. For silence the zeros
    // from resize() are already the result.
    frames.samples.resize (loopedFrames + 4);
    if (name != "*silence")
        for (int f = 0; f < loopedFrames + 4; ++f)
            frames.samples[static_cast<std::size_t> (f)] = generatorValue (name, f % DecodedSound::generatorCycleFrames);
    return true;
}
} // namespace

// This list has to agree with the names handled in generate() and generatorValue(): a name
// accepted only here would play as silence.
bool DecodedSound::isGenerator (const std::string& name)
{
    return name == "*sine" || name == "*saw" || name == "*square" || name == "*triangle" || name == "*noise" || name == "*silence";
}

// Generator names are tested before extensions. The file is not touched here, so a missing or
// damaged one still gives an object and fails in open(); an unsupported extension gives null.
std::unique_ptr<DecodedSound> DecodedSound::forPath (const std::filesystem::path& file)
{
    const auto text = file.generic_string();
    if (isGenerator (text))
    {
        // The lambda holds its own copy of the name, because it runs after this function has
        // returned.
        auto sound = std::make_unique<DecodedSound> (text, [text] (Frames& frames, std::string&) { return generate (text, frames); });
        // Noise loops over its whole second. The waveforms loop over exactly sixteen cycles, which
        // leaves the four extra frames outside the loop.
        if (text == "*noise")
            sound->setLoop (generatorRate);
        else
            sound->setLoop (16 * generatorCycleFrames);
        return sound;
    }
    const auto extension = lowerCase (file.extension().string());
    if (extension == ".flac")
        return std::make_unique<DecodedSound> (text, [file] (Frames& frames, std::string& error) { return decodeFlac (file, frames, error); });
    if (extension == ".ogg" || extension == ".oga")
        return std::make_unique<DecodedSound> (text, [file] (Frames& frames, std::string& error) { return decodeVorbis (file, frames, error); });
    return nullptr;
}

DecodedSound::DecodedSound (std::string soundName, Producer produce) : name (std::move (soundName)), producer (std::move (produce)) {}

// The arguments are ignored: the producer already knows its source. On failure the reason is in
// lastError.
bool DecodedSound::open (const std::string&, std::FILE*, std::int64_t)
{
    // Closing first means a failed open leaves no old samples readable.
    close();
    Frames produced;
    lastError.clear();
    if (! producer (produced, lastError))
        return false;
    // Also protects the division by channels below.
    if (produced.channels < 1 || produced.channels > 2 || produced.sampleRate <= 0)
    {
        lastError = "is not a mono or stereo sound";
        return false;
    }
    samples = std::move (produced.samples);
    rate = produced.sampleRate;
    channels = produced.channels;
    sampleBytes = produced.bytesPerSample;
    // Frames, not samples: 10 stereo values make 5 frames.
    frames = samples.size() / static_cast<std::size_t> (channels);
    position = 0;
    opened = true;
    return true;
}

// Does nothing while open, so the position is kept; otherwise it decodes anew and starts at frame
// 0.
void DecodedSound::reopen()
{
    if (! opened)
        open (name, nullptr, 0);
}

void DecodedSound::close()
{
    opened = false;
    samples = {};
}

// Clamping keeps position at or below frames, so the unsigned subtraction in the read methods
// cannot wrap.
void DecodedSound::seek (std::uint64_t frame)
{
    position = std::min (frame, frames);
}

// Returns the frames delivered, which may be fewer than wanted: asking for 100 with 40 left gives
// 40, and 0 after that. The buffer needs room for wanted times channels values.
std::uint64_t DecodedSound::readFloat (float* buffer, std::uint64_t wanted)
{
    if (! opened || buffer == nullptr)
        return 0;
    const auto count = std::min (wanted, frames - position);
    std::copy_n (samples.data() + position * std::uint64_t (channels), count * std::uint64_t (channels), buffer);
    position += count;
    return count;
}

std::uint64_t DecodedSound::readInt16 (std::int16_t* buffer, std::uint64_t wanted)
{
    if (! opened || buffer == nullptr)
        return 0;
    const auto count = std::min (wanted, frames - position);
    // Bytes from one frame to the next in the float buffer: 4 for mono, 8 for stereo.
    const auto stride = static_cast<std::size_t> (channels) * sizeof (float);
    sources::decodeToInt16 (reinterpret_cast<const std::uint8_t*> (samples.data() + position * std::uint64_t (channels)),
                            static_cast<std::size_t> (count), channels, stride, sources::SampleEncoding::float32, buffer);
    position += count;
    return count;
}

} // namespace orvello::tools
