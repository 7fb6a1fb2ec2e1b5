#pragma once

#include "platform/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class MGroup;
class MInstrument;
class MSoundFile;

// Leaves new elements uninitialised on resize: sample memory is written by the read that
// follows, and zeroing it first would touch every page of a large instrument twice.
template <typename T>
struct UninitialisedAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UninitialisedAllocator<U>;
    };

    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator (const UninitialisedAllocator<U>&) noexcept {}

    template <typename U>
    void construct (U* p) noexcept
    {
        ::new (static_cast<void*> (p)) U;
    }

    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...);
    }
};

template <typename T>
using SampleBuffer = std::vector<T, UninitialisedAllocator<T>>;

// A zone's sample frames in memory: the whole sample, or a streamed zone's preload,
// interleaved. Zones that name the same sample share one (the instrument reader sees to
// it); it lives as long as the last zone holding it and is not changed once read.
// A whole sample stored in its file as the zone reads it is mapped from the file
// instead of copied into a buffer.
struct SampleData
{
    SampleBuffer<float> floatData;   // at most one of the buffers and the mapping holds data
    SampleBuffer<std::int16_t> int16Data;
    orvello::platform::MappedFile mapped;
    bool mapped16Bit = false;        // the mapping holds 16-bit samples, else floats
    std::uint64_t frames = 0;        // frames held

    // A looping zone held whole: its loop's last frames as a pass plays them, crossfade
    // applied, with one frame before and the loop's first two after, in the data's sample
    // type and channels; frame k is sample frame loopTailFirst + k. Empty without a crossfade.
    SampleBuffer<float> floatLoopTail;
    SampleBuffer<std::int16_t> int16LoopTail;
    std::int64_t loopTailFirst = 0;

    std::span<const float> floatSamples() const
    {
        if (mapped.isMapped())
            return mapped16Bit ? std::span<const float>() : std::span (reinterpret_cast<const float*> (mapped.data()), mapped.size() / sizeof (float));
        return { floatData.data(), floatData.size() };
    }

    std::span<const std::int16_t> int16Samples() const
    {
        if (mapped.isMapped())
            return mapped16Bit ? std::span (reinterpret_cast<const std::int16_t*> (mapped.data()), mapped.size() / sizeof (std::int16_t))
                               : std::span<const std::int16_t>();
        return { int16Data.data(), int16Data.size() };
    }
};

// The stored part of a zone, 608 bytes read and written as one block. Frame
// numbers are unsigned 64-bit; switches are int32, non-zero = on.
struct ZoneRecord
{
    std::int32_t rootKey;
    std::int32_t keyLow;
    std::int32_t keyHigh;
    std::int32_t velocityHigh;
    std::int32_t velocityLow;
    std::int32_t playMode;          // 0 normal, 1 one-shot, 2 loop; others read as 0
    std::uint64_t startFrame;
    std::uint64_t endFrame;
    std::uint64_t loopStart;
    std::uint64_t loopEnd;
    float volumeDb;
    float pan;                      // -1..1
    float attack;                   // ms
    float decay;                    // ms
    float sustainDb;
    float release;                  // ms
    float fineTune;                 // cents
    std::int32_t fixedPitch;
    std::int32_t ignoreVelocity;
    std::int32_t chokeGroup;        // 0 none
    std::int32_t loopCrossfade;     // 0 off, 1 = 4800, 2 = 9600, 3 = 48000 frames
    std::uint8_t reserved[508];
};

static_assert (sizeof (ZoneRecord) == 608);
static_assert (offsetof (ZoneRecord, rootKey) == 0);
static_assert (offsetof (ZoneRecord, keyLow) == 4);
static_assert (offsetof (ZoneRecord, keyHigh) == 8);
static_assert (offsetof (ZoneRecord, velocityHigh) == 12);
static_assert (offsetof (ZoneRecord, velocityLow) == 16);
static_assert (offsetof (ZoneRecord, playMode) == 20);
static_assert (offsetof (ZoneRecord, startFrame) == 24);
static_assert (offsetof (ZoneRecord, endFrame) == 32);
static_assert (offsetof (ZoneRecord, loopStart) == 40);
static_assert (offsetof (ZoneRecord, loopEnd) == 48);
static_assert (offsetof (ZoneRecord, volumeDb) == 56);
static_assert (offsetof (ZoneRecord, pan) == 60);
static_assert (offsetof (ZoneRecord, attack) == 64);
static_assert (offsetof (ZoneRecord, decay) == 68);
static_assert (offsetof (ZoneRecord, sustainDb) == 72);
static_assert (offsetof (ZoneRecord, release) == 76);
static_assert (offsetof (ZoneRecord, fineTune) == 80);
static_assert (offsetof (ZoneRecord, fixedPitch) == 84);
static_assert (offsetof (ZoneRecord, ignoreVelocity) == 88);
static_assert (offsetof (ZoneRecord, chokeGroup) == 92);
static_assert (offsetof (ZoneRecord, loopCrossfade) == 96);
static_assert (offsetof (ZoneRecord, reserved) == 100);

// One sample mapping: a key and velocity range, its sample source and the
// sample data held in memory. The record is the base so its fields read as the
// zone's own (zone->rootKey) and the stored block is record() as a whole.
//
// Built on the [loader thread] while audio processing is suspended; read by the
// [audio thread] (voices) afterwards. The derived coefficients may be rewritten
// from other threads while voices read them (plain floats, read once a sample).
class MZone : public ZoneRecord
{
public:
    /** A zone for the engine: record zeroed, no sound, no data; `streamed`,
        `sample16Bit` and `preloadFrames` taken from the engine's settings. */
    explicit MZone (MInstrument& owner);
    ~MZone();

    MZone (const MZone&) = delete;
    MZone& operator= (const MZone&) = delete;

    ZoneRecord& record() { return *this; }
    const ZoneRecord& record() const { return *this; }

    /** When openSound reads the data of a zone held in memory: at once, or at a
        later loadWhole() (the memory is taken at once, on the calling thread,
        whose heap the kernel contends on less; the sound stays open until then).
        none only opens the sound (no data, no preload): readSamples or
        shareSamples follows. */
    enum class DataRead
    {
        now,
        later,
        none
    };

    /** Opens the zone's sample: the block at offset inside file when a file is
        given (embedded sample), else the WAVE file at path (UTF-8). Takes the
        sound's end, loop and root key (the latter two and the envelope defaults
        only on a zone's first sound) and loads its data (a streamed zone's preload
        always at once). True when it opened; `loaded` tells the same afterwards.
        [loader thread] */
    bool openSound (const std::string& path, std::FILE* file, std::int64_t offset, DataRead dataRead = DataRead::now);

    /** Brings start, end and loop points inside the sound after a stored record
        was read over the zone, then fills the crossfade buffer and, when
        streaming and withPreload is set, the preload. [loader thread] */
    void validatePoints (bool withPreload = true);

    /** Takes the data of a zone opened with DataRead::none as openSound would have
        with dataRead: the preload of a streamed zone, else the whole sample now or
        its memory now and its frames at loadWhole. [loader thread] */
    void readSamples (DataRead dataRead);

    /** Holds other's sample data instead of its own (freed unless shared): for zones
        naming the same sample with the same points and format. [loader thread] */
    void shareSamples (const MZone& other);

    /** True when both zones hold the same sample data. [any thread] */
    bool sharesSamplesWith (const MZone& other) const { return samples == other.samples; }

    /** Sample data of this zone alone, for writing: a fresh one when it was shared. [loader thread] */
    SampleData& ownSamples();

    std::span<const float> floatData() const { return samples->floatSamples(); }
    std::span<const std::int16_t> int16Data() const { return samples->int16Samples(); }
    std::uint64_t dataFrames() const { return samples->frames; }

    /** Reads the whole sample into memory, opening the sound again if it was
        closed, and closes it. Touches only the sound and the data fields, so a
        zone already added can be read on another thread while the loader goes
        on. [loader thread] or one worker of the load */
    void loadWhole();

    /** One frame of the data in memory; the index is clamped to the last frame.
        A mono zone gives the same value on both sides; a zone without data gives
        silence. [audio thread] */
    void readFrame (std::uint64_t index, float& left, float& right) const;

    /** Envelope coefficients and gains from the record and the group. [any thread] */
    void updateCoefficients();

    /** The envelope coefficients again, as updateCoefficients derives them, when the group's
        scales moved since they were derived (MGroup::envelopeScalesChanged). [audio thread] */
    void refreshEnvelope();

    // Disk streaming (engine/ZoneStreaming.cpp).

    /** Holds only the first preloadFrames frames from startFrame, loop and
        crossfade applied, and closes the sound. [loader thread] */
    void loadPreload();

    /** Fills preloadFrames frames of the buffer from the sample frame position,
        following the loop with its crossfade; frames the sound does not deliver
        keep the buffer's content. Returns the frame the next read continues at;
        the position unchanged when the buffer type is not the zone's sample type.
        [streaming thread] [loader thread] */
    std::uint64_t streamRead (std::uint64_t position, std::int16_t* buffer);
    std::uint64_t streamRead (std::uint64_t position, float* buffer);

    /** The frame a read continues at frames after position, following the loop. */
    std::uint64_t framesAfter (std::uint64_t position, std::uint64_t frames) const;

    /** Frames by loopCrossfade: 1 = 4800, 2 = 9600, 3 = 48000, other positive
        values 4800; 0 = no crossfade. */
    std::int32_t crossfadeLength() const;

    /** True when the zone loops (play mode 2, a loop of at least one frame). */
    bool loops() const { return playMode == 2 && loopEnd > loopStart; }

    /** The loop's last frames every pass fades into the audio before the loop start:
        min(loop length, crossfadeLength()), 0 when the zone does not loop. */
    std::uint64_t loopFadeFrames() const;

    /** Applies the loop's crossfade to frames consecutive frames of one pass, from sample
        frame first (the frames outside the loop's fade are left as they are). [any thread] */
    void fadeLoopEnd (float* buffer, std::uint64_t first, std::uint64_t frames) const;
    void fadeLoopEnd (std::int16_t* buffer, std::uint64_t first, std::uint64_t frames) const;

    /** Reads the crossfadeLength() frames before loopStart into crossfadeBuffer,
        or leaves it silent when the loop starts closer than that. [loader thread] */
    void fillCrossfadeBuffer();

private:
    /** Uninitialised memory for the open sound's frames; the other buffer and any
        mapping freed. */
    void allocateData();

    /** The loop tail of data held whole, from the data and the crossfade buffer. */
    void prepareLoopTail();

    /** Whether the open sound's frames are stored as this zone reads them, aligned
        for reading in place: their file and position. */
    bool mappable (std::FILE*& storedIn, std::int64_t& position) const;
    bool mappable() const;

    /** Maps the open sound's frames when mappable; false when they are to be read. */
    bool mapData();

public:

    MInstrument& instrument;
    MGroup* group = nullptr;
    bool loaded = false;
    double lastAccess = 0.0;         // wall-clock ms of the last read of the sound
    std::unique_ptr<MSoundFile> sound;
    bool mono = false;
    bool streamed = false;
    bool sample16Bit = false;
    std::int32_t preloadFrames = 0;
    std::shared_ptr<SampleData> samples = std::make_shared<SampleData>();
    std::vector<float> crossfadeBuffer; // crossfadeLength() frames by the sound's channels; empty = none
    float frameBeforeStart[2] {};       // streamed: left and right of frame startFrame - 1, silence before 0

    // Derived by updateCoefficients.
    float attackCoef = 1.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;
    float sustainGain = 1.0f;
    std::uint32_t envelopeSerial = 0;   // the group's envelopeSerial they were derived at
    float panGainLeft = 1.0f;
    float panGainRight = 1.0f;
    float volumeGain = 1.0f;
};
