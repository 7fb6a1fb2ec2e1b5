/*
 * Opens a zone's sound, keeps its play and loop points inside that sound, and brings its frames
 * into sample memory that several zones can share. openSound takes points and defaults from the
 * sound, then readSamples preloads for streaming, loads everything, or only sets memory aside.
 * loadWhole prefers mapping the stored frames to copying them, and both ways end by rebuilding the
 * faded loop tail. The frame count in the shared data ties the steps together: it stays 0 from
 * allocation until the data is filled, and readFrame gives silence meanwhile.
 */
#include "engine/MZone.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "sources/MEmbeddedSoundFile.h"
#include "sources/MWaveFile.h"

#include <algorithm>
#include <cstring>

MZone::MZone (MInstrument& owner) : instrument (owner)
{
    // Comes before the assignments below, since it would wipe any of them that lie in the record.
    std::memset (&record(), 0, sizeof (ZoneRecord));
    streamed = owner.usesDiskStreaming() && owner.settings.streaming != 0;
    sample16Bit = owner.settings.streamAs16Bit != 0;
    preloadFrames = owner.settings.streamBufferFrames;
}

MZone::~MZone() = default;

bool MZone::openSound (const std::string& path, std::FILE* file, std::int64_t offset, DataRead dataRead)
{
    // Taken before the reset: a zone whose sound is replaced keeps its play mode, envelope and
    // root key, while end and loop points follow the new sound.
    const bool hadSound = sound != nullptr;
    sound.reset();
    // A new sound: data shared with other zones belongs to their sample.
    if (samples.use_count() > 1)
        samples = std::make_shared<SampleData>();

    if (file != nullptr)
        sound = std::make_unique<MEmbeddedSoundFile>();
    else
        sound = std::make_unique<MWaveFile>();

    const bool opened = sound->open (path, file, offset);

    if (opened)
    {
        // A sound without frames plays silence.
        endFrame = sound->frameCount() > 0 ? sound->frameCount() - 1 : 0;

        if (! hadSound)
        {
            playMode = 0;
            attack = 0.0f;
            decay = 0.0f;
            sustainDb = 0.0f;
            release = 100.0f;
        }

        if (sound->hasLoop())
        {
            if (! hadSound)
                playMode = 2;

            loopStart = sound->loopStart();
            loopEnd = sound->loopEnd();
        }
        else
        {
            loopStart = 0;
            loopEnd = endFrame;
        }

        if (sound->hasSamplerInfo() && ! hadSound)
            rootKey = sound->rootKey();

        if (dataRead != DataRead::none)
            readSamples (dataRead);

        updateCoefficients();
        loaded = true;
    }

    // Set even when opening failed; sound is never null here, as one of the two readers was just
    // made.
    mono = sound->channelCount() == 1;
    return opened;
}

void MZone::readSamples (DataRead dataRead)
{
    // Streaming takes the preload whatever dataRead asks. For a later read, memory is set aside
    // only if the frames can't be mapped, as loadWhole would drop it after mapping.
    if (instrument.usesDiskStreaming())
        loadPreload();
    else if (dataRead == DataRead::now)
        loadWhole();
    else if (dataRead == DataRead::later && ! mappable())
        allocateData();
}

void MZone::shareSamples (const MZone& other)
{
    samples = other.samples;
}

SampleData& MZone::ownSamples()
{
    // Shared data is left to the other zones, and this zone gets an empty SampleData: the old
    // frames are not copied.
    if (samples == nullptr || samples.use_count() > 1)
        samples = std::make_shared<SampleData>();
    return *samples;
}

// Each point is clamped against those settled before it, so the order matters. With 1000 frames,
// start 2000, end 5000 and loop 0 to 4000 become start 998, end 999 and loop 998 to 1000.
void MZone::validatePoints (bool withPreload)
{
    if (sound == nullptr)
        return;

    // Voices and the streaming read know modes 0 to 2 only; a damaged value plays through.
    if (playMode < 0 || playMode > 2)
        playMode = 0;

    // A sound without frames keeps its points at the start, where it reads as silence.
    const std::uint64_t frames = std::max<std::uint64_t> (sound->frameCount(), 1);

    if (endFrame >= frames)
        endFrame = frames - 1;
    if (startFrame >= frames)
        startFrame = frames - 1;

    // Keeps endFrame - 1 below from wrapping under zero. In a one-frame sound the end is then 1,
    // past the data, and reads clamp to frame 0.
    if (endFrame == 0)
        endFrame = 1;
    if (startFrame >= endFrame)
        startFrame = endFrame - 1;

    // The loop end is exclusive: a loop may end just past the last frame played.
    if (loopEnd > endFrame + 1)
        loopEnd = endFrame + 1;
    if (loopStart < startFrame)
        loopStart = startFrame;

    // The loop keeps at least one frame, because prepareLoopTail divides by its length.
    if (loopEnd == 0)
        loopEnd = 1;
    if (loopStart >= loopEnd)
        loopStart = loopEnd - 1;

    // The crossfade first: a preload that reaches the loop end fades into it.
    if (loopCrossfade >= 1)
        fillCrossfadeBuffer();
    // Moved points make an existing loop tail stale, so it is rebuilt; if no frames are loaded
    // yet, loadWhole builds it later.
    if (withPreload && instrument.usesDiskStreaming())
        loadPreload();
    else if (samples->frames != 0)
        prepareLoopTail();
}

void MZone::loadWhole()
{
    if (sound == nullptr)
        return;
    sound->reopen();
    if (! sound->isOpen())
        return;

    if (mapData())
    {
        // Only the file is closed: the sound object stays, and prepareLoopTail still asks it for
        // the channel count.
        sound->close();
        prepareLoopTail();
        return;
    }

    sound->seek (0);

    const std::uint64_t frames = sound->frameCount();
    const std::uint64_t channels = sound->channelCount() == 1 ? 1u : 2u;
    const std::uint64_t sampleCount = frames * channels;

    // openSound may have taken the memory already, on the loader thread. The data is filled
    // in place: zones of the same sample may share it already, waiting for these frames.
    auto& data = *samples;
    // Memory is reused only if it is unfilled, unmapped and of the right size for the current
    // sample type; anything else is allocated anew.
    if (data.frames != 0 || data.mapped.isMapped() || (sample16Bit ? data.int16Data.size() : data.floatData.size()) != sampleCount)
        allocateData();

    // Only what the read does not deliver is zeroed.
    if (sample16Bit)
    {
        // A short read of 900 out of 1000 stereo frames leaves elements 1800 to 1999 to be zeroed.
        const auto delivered = std::min (frames, sound->readInt16 (data.int16Data.data(), frames));
        std::fill (data.int16Data.begin() + std::ptrdiff_t (delivered * channels), data.int16Data.end(), std::int16_t (0));
    }
    else
    {
        const auto delivered = std::min (frames, sound->readFloat (data.floatData.data(), frames));
        std::fill (data.floatData.begin() + std::ptrdiff_t (delivered * channels), data.floatData.end(), 0.0f);
    }

    // Must precede prepareLoopTail, which builds nothing while the count is 0.
    data.frames = frames;
    sound->close();
    prepareLoopTail();
}

void MZone::prepareLoopTail()
{
    auto& data = *samples;
    // The old tail goes before the early return, so a fade that was switched off leaves none
    // behind.
    SampleBuffer<float>().swap (data.floatLoopTail);
    SampleBuffer<std::int16_t>().swap (data.int16LoopTail);
    const auto fade = loopFadeFrames();
    if (instrument.usesDiskStreaming() || fade == 0 || data.frames == 0 || sound == nullptr)
        return;

    const std::uint64_t channels = sound->channelCount() == 1 ? 1u : 2u;
    const auto length = loopEnd - loopStart;
    // One frame before the fade and two past the loop end, for windows that reach over its edges.
    // A loop from 100 to 200 with a fade of 10 gives 13 frames, 189 to 201, the last two being
    // frames 100 and 101.
    const auto count = fade + 3;
    data.loopTailFirst = (std::int64_t) (loopEnd - fade) - 1;

    auto fill = [&] (auto& tail, const auto& source) {
        tail.assign (count * channels, 0);
        for (std::uint64_t k = 0; k < count; ++k)
        {
            const auto at = data.loopTailFirst + (std::int64_t) k;
            // A fade as long as loopEnd makes the first frame -1, which keeps the zeros from
            // assign, like the silence before frame 0.
            if (at < 0)
                continue;
            auto frame = (std::uint64_t) at;
            if (frame >= loopEnd)
                frame = loopStart + (frame - loopEnd) % length;
            // The loop end may lie past the data: a one-frame sound can have loopEnd 2, and its
            // frame 1 then repeats frame 0.
            const auto from = std::min (frame, data.frames - 1);
            std::copy_n (source.begin() + std::ptrdiff_t (from * channels), channels, tail.begin() + std::ptrdiff_t (k * channels));
            // Fades the copy in the tail, so the source, which may be mapped or shared, stays
            // unchanged.
            fadeLoopEnd (tail.data() + k * channels, frame, 1);
        }
    };
    if (sample16Bit)
        fill (data.int16LoopTail, data.int16Samples());
    else
        fill (data.floatLoopTail, data.floatSamples());
}

bool MZone::mappable() const
{
    std::FILE* storedIn = nullptr;
    std::int64_t position = 0;
    return mappable (storedIn, position);
}

bool MZone::mappable (std::FILE*& storedIn, std::int64_t& position) const
{
    // The voices read the samples in place, so they must sit at their natural alignment.
    const std::int64_t sampleBytes = sample16Bit ? 2 : 4;
    // The position is tested last because storedFrames supplies it. Position 46 suits 16-bit
    // samples but not floats, as 46 % 4 is 2.
    return sound != nullptr && sound->frameCount() > 0 && sound->storedFrames (sample16Bit ? 2 : 4, storedIn, position)
        && position % sampleBytes == 0;
}

bool MZone::mapData()
{
    std::FILE* storedIn = nullptr;
    std::int64_t position = 0;
    if (! mappable (storedIn, position))
        return false;
    const std::uint64_t sampleBytes = sample16Bit ? 2u : 4u;

    const std::uint64_t frames = sound->frameCount();
    const std::uint64_t channels = sound->channelCount() == 1 ? 1u : 2u;
    // A new mapping, held before the old data goes, for the zones that may share it already.
    orvello::platform::MappedFile mapping;
    // A failure up to here leaves the present data untouched, so loadWhole can go on to read the
    // file instead.
    if (! mapping.map (storedIn, position, frames * channels * sampleBytes))
        return false;

    auto& data = *samples;
    SampleBuffer<float>().swap (data.floatData);
    SampleBuffer<std::int16_t>().swap (data.int16Data);
    data.mapped = std::move (mapping);
    data.mapped16Bit = sample16Bit;
    data.frames = frames;
    return true;
}

// Needs an open sound. Empties the SampleData in place, so zones sharing it see the change too,
// and sizes only the buffer of the current sample type.
void MZone::allocateData()
{
    const std::uint64_t channels = sound->channelCount() == 1 ? 1u : 2u;
    const std::uint64_t sampleCount = sound->frameCount() * channels;

    auto& data = *samples;
    SampleBuffer<float>().swap (data.floatData);
    SampleBuffer<std::int16_t>().swap (data.int16Data);
    data.mapped.unmap();
    data.frames = 0;
    SampleBuffer<float>().swap (data.floatLoopTail);
    SampleBuffer<std::int16_t>().swap (data.int16LoopTail);
    if (sample16Bit)
        data.int16Data.resize (sampleCount);
    else
        data.floatData.resize (sampleCount);
}

void MZone::readFrame (std::uint64_t index, float& left, float& right) const
{
    const auto& data = *samples;
    const auto dataFrames = data.frames;
    if (dataFrames == 0)
    {
        left = right = 0.0f;
        return;
    }

    // Past the end the last frame repeats, so callers may read beyond it.
    if (index >= dataFrames)
        index = dataFrames - 1;
    const auto int16Data = data.int16Samples();
    const auto floatData = data.floatSamples();

    if (mono)
    {
        left = right = sample16Bit ? (float) int16Data[index] * (1.0f / 32768.0f) : floatData[index];
        return;
    }

    if (sample16Bit)
    {
        // Stereo frames are interleaved: frame 3 is elements 6 and 7. The scale maps -32768 to
        // -1.0 and 32767 to just under 1.0.
        left = (float) int16Data[2 * index] * (1.0f / 32768.0f);
        right = (float) int16Data[2 * index + 1] * (1.0f / 32768.0f);
    }
    else
    {
        left = floatData[2 * index];
        right = floatData[2 * index + 1];
    }
}
