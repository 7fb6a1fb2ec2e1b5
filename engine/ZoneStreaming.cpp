/*
 * Fills a zone's sample buffers from its sound file, unrolling the loop into the buffer and
 * blending the loop crossfade into the frames before the loop end. loadPreload and both streamRead
 * overloads lead to streamInto, which opens the sound, reads, closes it and returns the file frame
 * where the next read continues. fillCrossfadeBuffer has to run before such a read, or the loop
 * end fades into silence instead of the lead-in audio. doThreadWork lets the streaming voices
 * refill under the instrument's lock.
 */
#include "engine/MDSVoice.h"
#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "platform/Clock.h"
#include "sources/MSoundFile.h"

#include <algorithm>
#include <type_traits>

namespace
{
std::uint64_t channelsOf (const MSoundFile& sound)
{
    return sound.channelCount() == 1 ? 1 : 2;
}

std::uint64_t readFrames (MSoundFile& sound, std::int16_t* buffer, std::uint64_t frames)
{
    return sound.readInt16 (buffer, frames);
}

std::uint64_t readFrames (MSoundFile& sound, float* buffer, std::uint64_t frames)
{
    return sound.readFloat (buffer, frames);
}

// Weight 0 keeps the sample, weight 1 gives faded: 1000 and 3000 at 0.25 give 1500. The clamp
// precedes the 16-bit cast because converting an out-of-range float is undefined.
template <typename Sample>
Sample mixed (Sample sample, float faded, float weight)
{
    const float value = (1.0f - weight) * (float) sample + weight * faded;
    if constexpr (std::is_same_v<Sample, std::int16_t>)
        return (std::int16_t) std::clamp (value, -32768.0f, 32767.0f);
    else
        return value;
}
} // namespace

// In frames. Any positive setting without its own case, such as 7, gives 4800; zero and negative
// settings turn the fade off.
std::int32_t MZone::crossfadeLength() const
{
    switch (loopCrossfade)
    {
        case 1:  return 4800;
        case 2:  return 9600;
        case 3:  return 48000;
        default: return loopCrossfade > 0 ? 4800 : 0;
    }
}

void MZone::fillCrossfadeBuffer()
{
    const auto length = crossfadeLength();
    if (sound == nullptr || length == 0)
        return;

    const auto channels = (std::size_t) channelsOf (*sound);
    // Zeroed first, so the early return below or a short read leaves silence, while the size still
    // matches what crossfadeInto checks.
    crossfadeBuffer.assign ((std::size_t) length * channels, 0.0f);

    // A loop starting closer than the length to the beginning fades into silence.
    if (loopStart < (std::uint64_t) length)
        return;

    sound->reopen();
    // With loopStart 10000 and length 4800 this reads frames 5200 to 9999, the audio leading up to
    // the loop.
    sound->seek (loopStart - (std::uint64_t) length);
    sound->readFloat (crossfadeBuffer.data(), (std::uint64_t) length);
    sound->close();
}

namespace
{
// The segment's last frames fade into the audio that leads into the loop start.
template <typename Sample>
void crossfadeInto (const MZone& zone, Sample* buffer, std::uint64_t segmentEnd, std::uint64_t frames)
{
    const auto length = (std::uint64_t) zone.crossfadeLength();
    const auto channels = channelsOf (*zone.sound);
    const auto& crossfadeBuffer = zone.crossfadeBuffer;
    const bool silent = crossfadeBuffer.size() < length * channels;
    // The lead-in is stored as float, so it is scaled up to the 16-bit range when the target is
    // 16-bit.
    const float scale = std::is_same_v<Sample, std::int16_t> ? 32768.0f : 1.0f;

    for (std::uint64_t i = 0; i < frames; ++i)
    {
        const float weight = (float) i / (float) frames;
        const auto frame = segmentEnd - frames + i;
        // A fade shorter than the length uses the end of the lead-in: length 4800 and 1000 frames
        // give lead-in frames 3800 to 4799. The fade thus still arrives at the frame just before
        // the loop start.
        const auto faded = length - frames + i;
        for (std::uint64_t c = 0; c < channels; ++c)
        {
            const float x = silent ? 0.0f : crossfadeBuffer[faded * channels + c] * scale;
            auto& sample = buffer[frame * channels + c];
            sample = mixed (sample, x, weight);
        }
    }
}

// The buffer must hold preloadFrames frames for each channel. The sound is left closed, so each
// call has to seek again.
template <typename Sample>
std::uint64_t streamInto (MZone& zone, std::uint64_t position, Sample* buffer)
{
    auto& sound = zone.sound;
    const auto preloadFrames = zone.preloadFrames;
    const auto loopStart = zone.loopStart;
    const auto loopEnd = zone.loopEnd;

    sound->reopen();
    sound->seek (position);

    const auto frames = (std::uint64_t) std::max (preloadFrames, 0);
    const auto channels = channelsOf (*sound);
    const auto fadeLength = (std::uint64_t) zone.crossfadeLength();
    std::uint64_t next = position;

    // A read that ends exactly at the loop end is a looping read too, so its last pass fades.
    if (zone.playMode >= 2 && loopEnd > loopStart && loopEnd <= position + frames)
    {
        // Example: position 1000, 1000 frames, loop 1200 to 1500. beforeEnd is 500, one pass of
        // 300 follows, the remainder is 200 and the next read starts at 1400. The condition above
        // keeps beforeEnd within frames, so the subtractions cannot wrap.
        const std::uint64_t beforeEnd = loopEnd > position ? loopEnd - position : 0;
        const std::uint64_t loopLength = loopEnd - loopStart;
        const std::uint64_t passes = (frames - beforeEnd) / loopLength;
        const std::uint64_t remainder = (frames - beforeEnd) % loopLength;

        if (beforeEnd > 0)
        {
            readFrames (*sound, buffer, beforeEnd);
            if (fadeLength > 0)
                crossfadeInto (zone, buffer, beforeEnd, std::min (beforeEnd, fadeLength));
        }

        auto offset = beforeEnd;
        for (std::uint64_t pass = 0; pass < passes; ++pass)
        {
            // Every pass holds the same frames: read and fade the first, copy it after that,
            // so a short loop in a long buffer costs one read instead of one per pass.
            if (pass == 0)
            {
                sound->seek (loopStart);
                readFrames (*sound, buffer + offset * channels, loopLength);
                if (fadeLength > 0)
                    crossfadeInto (zone, buffer, offset + loopLength, std::min (loopLength, fadeLength));
            }
            else
            {
                std::copy_n (buffer + beforeEnd * channels, loopLength * channels, buffer + offset * channels);
            }
            offset += loopLength;
        }

        // The remainder is shorter than the loop, so it cannot run past the loop end. When it is
        // zero, the next read starts at loopStart.
        sound->seek (loopStart);
        next = loopStart;
        if (remainder > 0)
            next += readFrames (*sound, buffer + offset * channels, remainder);
    }
    else
    {
        next = position + readFrames (*sound, buffer, frames);
    }

    sound->close();
    zone.lastAccess = orvello::platform::millisecondCounter();
    return next;
}
} // namespace

// The overload must match sample16Bit; on a mismatch or without a sound the buffer is untouched
// and position comes back unchanged.
std::uint64_t MZone::streamRead (std::uint64_t position, std::int16_t* buffer)
{
    return sound != nullptr && sample16Bit ? streamInto (*this, position, buffer) : position;
}

std::uint64_t MZone::streamRead (std::uint64_t position, float* buffer)
{
    return sound != nullptr && ! sample16Bit ? streamInto (*this, position, buffer) : position;
}

void MZone::loadPreload()
{
    if (sound == nullptr)
        return;
    // Opened here as a test before the old samples are dropped; on failure they stay as they were.
    // streamInto reopens the sound for itself.
    sound->reopen();
    if (! sound->isOpen())
        return;

    auto& data = ownSamples();
    // Both formats are emptied, as only one is filled below. Swapping with temporaries lets the
    // old storage go before the new is allocated.
    SampleBuffer<float>().swap (data.floatData);
    SampleBuffer<std::int16_t>().swap (data.int16Data);
    data.frames = 0;

    const auto frames = (std::size_t) std::max (preloadFrames, 0);
    const auto count = frames * channelsOf (*sound);
    if (sample16Bit)
    {
        // The zero fill leaves silence where the file ends before the preload does.
        data.int16Data.assign (count, 0);
        streamRead (startFrame, data.int16Data.data());
    }
    else
    {
        data.floatData.assign (count, 0.0f);
        streamRead (startFrame, data.floatData.data());
    }
    data.frames = frames;

    sound->close();
    lastAccess = orvello::platform::millisecondCounter();
}

void MInstrument::doThreadWork()
{
    if (suspended.load())
        return;

    // Voices and zones are destroyed only under this lock, so none goes away mid-refill.
    orvello::platform::ScopedLock lock (refillLock);
    for (auto& voice : voiceList)
        if (auto* streamingVoice = dynamic_cast<MDSVoice*> (voice.get()))
            streamingVoice->serveRefill();
}
