/*
 * Reads a zone's audio from its sound file into sample buffers, following the loop so that a
 * buffer holds the frames in playing order. loadPreload sizes the zone's own samples and calls
 * streamRead, whose two overloads lead to streamInto, one for each sample format. streamInto
 * returns the position where the next read continues, and blends loop ends through fadeFrames.
 * That blend uses the audio fillCrossfadeBuffer stored earlier; without it the loop end fades to
 * silence. doThreadWork lets streaming voices refill themselves while holding refillLock.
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
    // Used as the interleave stride of every buffer here: anything that is not mono counts as two
    // channels.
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

template <typename Sample>
Sample mixed (Sample sample, float faded, float weight)
{
    // Weight 0 keeps the sample, and weight 1 would replace it with the faded value.
    const float value = (1.0f - weight) * (float) sample + weight * faded;
    // Converting a float outside the 16-bit range to an integer is undefined, so it is clamped
    // first.
    if constexpr (std::is_same_v<Sample, std::int16_t>)
        return (std::int16_t) std::clamp (value, -32768.0f, 32767.0f);
    else
        return value;
}
} // namespace

std::int32_t MZone::crossfadeLength() const
{
    switch (loopCrossfade)
    {
        case 1:  return 4800;
        case 2:  return 9600;
        case 3:  return 48000;
        // An unlisted positive setting gets the shortest fade; zero and negative ones get none.
        default: return loopCrossfade > 0 ? 4800 : 0;
    }
}

void MZone::fillCrossfadeBuffer()
{
    const auto length = crossfadeLength();
    if (sound == nullptr || length == 0)
        return;

    const auto channels = (std::size_t) channelsOf (*sound);
    // Zeros come first, so frames that are not read stay silent.
    crossfadeBuffer.assign ((std::size_t) length * channels, 0.0f);

    // A loop starting closer than the length to the beginning fades into silence.
    if (loopStart < (std::uint64_t) length)
        return;

    sound->reopen();
    sound->seek (loopStart - (std::uint64_t) length);
    sound->readFloat (crossfadeBuffer.data(), (std::uint64_t) length);
    sound->close();
}

std::uint64_t MZone::framesAfter (std::uint64_t position, std::uint64_t frames) const
{
    // Reaching the loop end exactly already wraps to the loop start. With a loop of 100 to 200,
    // position 150 and 260 frames, 50 frames reach the end, and 210 % 100 leaves 10, giving 110.
    if (loops() && position < loopEnd && frames >= loopEnd - position)
        return loopStart + (frames - (loopEnd - position)) % (loopEnd - loopStart);
    return position + frames;
}

std::uint64_t MZone::loopFadeFrames() const
{
    const auto length = (std::uint64_t) crossfadeLength();
    // The fade cannot be longer than the loop: a 1000 frame loop with a 4800 frame setting fades
    // over all its 1000 frames.
    return loops() ? std::min (loopEnd - loopStart, length) : 0;
}

namespace
{
// Frames of a pass inside the loop's last fade frames move toward the audio that leads
// into the loop start, so the jump back is seamless; by sample frame, so every read of
// the loop, wherever it starts, fades the same frames alike.
template <typename Sample>
void fadeFrames (const MZone& zone, Sample* buffer, std::uint64_t first, std::uint64_t frames)
{
    const auto fade = zone.loopFadeFrames();
    if (fade == 0 || zone.sound == nullptr)
        return;
    const auto fadeStart = zone.loopEnd - fade;
    // Only the overlap of this read with the fade region is touched; without an overlap, from is
    // not below to and the loop does not run.
    const auto from = std::max (first, fadeStart);
    const auto to = std::min (first + frames, zone.loopEnd);
    const auto length = (std::uint64_t) zone.crossfadeLength();
    const auto channels = channelsOf (*zone.sound);
    const auto& crossfadeBuffer = zone.crossfadeBuffer;
    // A buffer that was never filled, or is too short for the current length, is not indexed at
    // all.
    const bool silent = crossfadeBuffer.size() < length * channels;
    const float scale = std::is_same_v<Sample, std::int16_t> ? 32768.0f : 1.0f;

    for (auto frame = from; frame < to; ++frame)
    {
        const auto i = frame - fadeStart;
        const float weight = (float) i / (float) fade;
        // The stored audio ends just before the loop start, so a shorter fade uses its tail. With
        // length 4800 and fade 1000, i runs from 0 to 999 and reads frames 3800 to 4799.
        const auto faded = length - fade + i;
        for (std::uint64_t c = 0; c < channels; ++c)
        {
            const float x = silent ? 0.0f : crossfadeBuffer[faded * channels + c] * scale;
            auto& sample = buffer[(frame - first) * channels + c];
            sample = mixed (sample, x, weight);
        }
    }
}

// Past the sample's last frame a read holds that frame, as a zone held whole reads it.
template <typename Sample>
void repeatLastFrame (MSoundFile& sound, Sample* buffer, std::uint64_t position, std::uint64_t delivered, std::uint64_t frames)
{
    const auto total = sound.frameCount();
    const auto channels = channelsOf (sound);
    if (total == 0 || position + frames <= total)
        return;
    // Frames of this read that lie inside the file. With 1000 in total, position 900 and 256
    // frames, this is 100, so frames 100 to 255 repeat the last one.
    const auto from = std::max (position, total) - position;
    if (from < delivered)
        return;
    Sample last[2] {};
    // When the read delivered everything up to the file's end, the last frame is already in the
    // buffer. Otherwise, as when position is at or past the end, it has to be read from the file.
    if (from > 0 && from == delivered)
    {
        std::copy_n (buffer + (from - 1) * channels, channels, last);
    }
    else
    {
        sound.seek (total - 1);
        if (readFrames (sound, last, 1) != 1)
            return;
    }
    for (auto k = from; k < frames; ++k)
        std::copy_n (last, channels, buffer + k * channels);
}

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
    std::uint64_t next = position;

    // A read that ends exactly at the loop end is a looping read too.
    if (zone.loops() && loopEnd <= position + frames)
    {
        // A position at or past the loop end has nothing left before it and goes straight to the
        // loop start.
        const std::uint64_t beforeEnd = loopEnd > position ? loopEnd - position : 0;
        const std::uint64_t loopLength = loopEnd - loopStart;
        // The numbers of framesAfter give 50 frames before the end, 2 whole passes and a remainder
        // of 10.
        const std::uint64_t passes = (frames - beforeEnd) / loopLength;
        const std::uint64_t remainder = (frames - beforeEnd) % loopLength;

        if (beforeEnd > 0)
        {
            readFrames (*sound, buffer, beforeEnd);
            fadeFrames (zone, buffer, position, beforeEnd);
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
                fadeFrames (zone, buffer + offset * channels, loopStart, loopLength);
            }
            else
            {
                std::copy_n (buffer + beforeEnd * channels, loopLength * channels, buffer + offset * channels);
            }
            offset += loopLength;
        }

        // Copied passes do not move the file position, and a read up to the loop end leaves it
        // there, so the remainder needs its own seek.
        sound->seek (loopStart);
        next = loopStart;
        if (remainder > 0)
        {
            next += readFrames (*sound, buffer + offset * channels, remainder);
            fadeFrames (zone, buffer + offset * channels, loopStart, remainder);
        }
    }
    else
    {
        const auto delivered = std::min (frames, readFrames (*sound, buffer, frames));
        // Advances by what was delivered, not by what was asked for, so repeated frames past the
        // file's end do not count.
        next = position + delivered;
        fadeFrames (zone, buffer, position, delivered);
        repeatLastFrame (*sound, buffer, position, delivered, frames);
    }

    sound->close();
    zone.lastAccess = orvello::platform::millisecondCounter();
    return next;
}
} // namespace

void MZone::fadeLoopEnd (float* buffer, std::uint64_t first, std::uint64_t frames) const
{
    fadeFrames (*this, buffer, first, frames);
}

void MZone::fadeLoopEnd (std::int16_t* buffer, std::uint64_t first, std::uint64_t frames) const
{
    fadeFrames (*this, buffer, first, frames);
}

std::uint64_t MZone::streamRead (std::uint64_t position, std::int16_t* buffer)
{
    // Without a sound, or with the zone set to the other sample format, the buffer stays untouched
    // and the position comes back unchanged.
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
    sound->reopen();
    // Returning here, before anything is released, keeps the samples loaded earlier when the file
    // cannot be opened.
    if (! sound->isOpen())
        return;

    auto& data = ownSamples();
    // The old storage moves into a temporary that is destroyed at the end of the statement.
    SampleBuffer<float>().swap (data.floatData);
    SampleBuffer<std::int16_t>().swap (data.int16Data);
    data.mapped.unmap();
    data.frames = 0;

    const auto frames = (std::size_t) std::max (preloadFrames, 0);
    const auto count = frames * channelsOf (*sound);
    if (sample16Bit)
    {
        // Zero-filled, so frames a short read does not deliver are silent.
        data.int16Data.assign (count, 0);
        streamRead (startFrame, data.int16Data.data());
    }
    else
    {
        data.floatData.assign (count, 0.0f);
        streamRead (startFrame, data.floatData.data());
    }
    data.frames = frames;

    frameBeforeStart[0] = frameBeforeStart[1] = 0.0f;
    // The frame before the start exists only under this condition; otherwise it stays at silence.
    if (startFrame > 0 && startFrame <= sound->frameCount())
    {
        // streamRead closed the sound when it finished, so it has to be opened again.
        sound->reopen();
        sound->seek (startFrame - 1);
        const bool single = channelsOf (*sound) == 1;
        if (sample16Bit)
        {
            std::int16_t frame[2] {};
            if (readFrames (*sound, frame, 1) == 1)
                for (int c = 0; c < 2; ++c)
                    frameBeforeStart[c] = (float) frame[single ? 0 : c] * (1.0f / 32768.0f);
        }
        else
        {
            float frame[2] {};
            if (readFrames (*sound, frame, 1) == 1)
                for (int c = 0; c < 2; ++c)
                    frameBeforeStart[c] = frame[single ? 0 : c];
        }
    }

    sound->close();
    lastAccess = orvello::platform::millisecondCounter();
}

void MInstrument::doThreadWork()
{
    // Tested once for each call: a pass that has begun serves its voices even if suspended is set
    // meanwhile.
    if (suspended.load())
        return;

    // Voices and zones are destroyed only under this lock, so none goes away mid-refill.
    orvello::platform::ScopedLock lock (refillLock);
    for (auto& voice : voiceList)
        if (auto* streamingVoice = dynamic_cast<MDSVoice*> (voice.get()))
            streamingVoice->serveRefill();
}
