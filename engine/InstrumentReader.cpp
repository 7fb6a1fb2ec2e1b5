// MInstrument's instrument file operations: the full read, the header peek and
// the resolution of stored sample paths.

#include "engine/MInstrument.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "sources/MWaveFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{

constexpr std::size_t textLimit = 1024;
constexpr std::size_t layoutLimit = 52428800;
constexpr std::int32_t minimumVersion = 200;
constexpr std::int64_t blockHeaderBytes = 24;
constexpr int missingSampleRequests = 3;
constexpr int openFileThreshold = 1000;
constexpr double idleMilliseconds = 1000.0;

struct FileCloser
{
    void operator() (std::FILE* file) const { std::fclose (file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle openInstrumentFile (const std::string& path)
{
    return FileHandle (orvello::platform::openRegularFile (path));
}

// Field reads through the stdio buffer. Nothing is read past the end of the
// file: a field that is cut short keeps the rest of its destination unchanged
// and is remembered, and counts are never trusted beyond what the remaining
// bytes could hold. The position is counted here, as asking stdio for it costs
// a system call; nothing else moves this handle's position (sample sources
// read by positioned reads).
class InstrumentFileInput
{
public:
    explicit InstrumentFileInput (std::FILE* f)
        : file (f), size (std::max<std::int64_t> (0, orvello::platform::fileSize (f))) {}

    /** Bytes up to the zero byte, the end of the file, or limit + 1 bytes without
        a zero byte; the value keeps at most limit bytes. */
    std::string text (std::size_t limit)
    {
        std::string value;
        for (std::size_t consumed = 0; consumed <= limit; ++consumed)
        {
            const int c = getc_unlocked (file);
            if (c == EOF)
            {
                cutShort = true;
                break;
            }
            ++offset;
            if (c == 0)
                break;
            if (value.size() < limit)
                value.push_back (static_cast<char> (c));
        }
        return value;
    }

    /** Bytes actually read (fewer at the end of the file). */
    std::size_t bytes (void* destination, std::size_t count)
    {
        const auto got = std::fread (destination, 1, count, file);
        offset += static_cast<std::int64_t> (got);
        cutShort = cutShort || got != count;
        return got;
    }

    /** 0 when the value cannot be read whole. */
    std::int32_t int32()
    {
        std::uint8_t encoded[4] {};
        if (bytes (encoded, sizeof (encoded)) != sizeof (encoded))
            return 0;
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | encoded[i];
        return static_cast<std::int32_t> (value);
    }

    /** A count or size: negative and unreadable values are 0. */
    std::int32_t count() { return std::max<std::int32_t> (0, int32()); }

    /** Default when the byte cannot be read. */
    std::uint8_t byte (std::uint8_t fallback)
    {
        const int c = getc_unlocked (file);
        if (c == EOF)
        {
            cutShort = true;
            return fallback;
        }
        ++offset;
        return static_cast<std::uint8_t> (c);
    }

    std::int64_t position() const { return offset; }

    void setPosition (std::int64_t p)
    {
        const auto target = std::clamp<std::int64_t> (p, 0, size);
        if (target == offset)
            return;
        offset = orvello::platform::seekFile (file, target) ? target : std::max<std::int64_t> (0, orvello::platform::tellFile (file));
    }

    void skip (std::int64_t count) { setPosition (position() + count); }
    std::int64_t remaining() const { return std::max<std::int64_t> (0, size - position()); }
    bool atEnd() const { return remaining() == 0; }

    /** A field so far ended at the end of the file: a text before its zero byte, a
        count, a record or a block header. */
    bool endedInsideAField() const { return cutShort; }

    std::FILE* const file;
    const std::int64_t size;

private:
    std::int64_t offset = 0;
    bool cutShort = false;
};

/** Sample bytes of the embedded block whose header is at the current position,
    as a walk steps over them, cut at the end of the file. Leaves the position
    after the header. */
std::int64_t embeddedBlockDataBytes (InstrumentFileInput& input, bool sixteenBit)
{
    std::uint8_t header[blockHeaderBytes] {};
    input.bytes (header, sizeof (header));
    std::int32_t channels = 0;
    std::memcpy (&channels, header + 8, sizeof (channels));
    std::uint64_t frames = 0;
    std::memcpy (&frames, header + 16, sizeof (frames));

    const auto frameBytes = static_cast<std::uint64_t> (std::max (0, channels)) * (sixteenBit ? 2u : 4u);
    const auto available = static_cast<std::uint64_t> (input.remaining());
    if (frameBytes == 0)
        return 0;
    return frames > available / frameBytes ? static_cast<std::int64_t> (available)
                                           : static_cast<std::int64_t> (frames * frameBytes);
}

// The walk of a full read without its samples: the settings and group records,
// and whether the file holds every field it declares. A full read takes what a
// cut field leaves as its value (a count of 0, a shorter text), which would load
// a cut file as fewer groups or a broken layout; this walk refuses it.
class InstrumentRecordsReader
{
public:
    explicit InstrumentRecordsReader (std::FILE* file) : input (file) {}

    bool read (InstrumentSettings& settings, std::vector<GroupRecord>& groups)
    {
        char magic[4] {};
        input.bytes (magic, sizeof (magic));
        if (std::memcmp (magic, "QDX ", sizeof (magic)) != 0 || input.int32() < minimumVersion)
            return false;

        const bool embedded = input.byte (1) != 0;
        input.text (textLimit);
        input.text (textLimit);
        if (input.bytes (&settings, sizeof (settings)) != sizeof (settings))
            return false;
        input.text (textLimit);

        const auto imageSize = input.count();
        if (imageSize > input.remaining())
            return false;
        input.skip (imageSize);
        input.text (layoutLimit);

        const auto reservedCount = input.count();
        for (std::int32_t i = 0; i < reservedCount && ! input.atEnd(); ++i)
            input.text (textLimit);

        const bool sixteenBit = settings.storedStreamAs16Bit != 0;
        std::unordered_map<std::string, bool> blocksSeen;
        groups.clear();
        const auto groupCount = input.count();
        for (std::int32_t i = 0; i < groupCount; ++i)
        {
            if (input.atEnd())
                return false;
            input.text (textLimit);
            auto& record = groups.emplace_back();
            if (input.bytes (&record, sizeof (record)) != sizeof (record))
                return false;

            const auto zoneCount = input.count();
            for (std::int32_t j = 0; j < zoneCount; ++j)
            {
                if (input.atEnd())
                    return false;
                const auto samplePath = input.text (textLimit);
                if (embedded && blocksSeen.emplace (samplePath, true).second)
                    input.skip (embeddedBlockDataBytes (input, sixteenBit));
                if (input.remaining() < static_cast<std::int64_t> (sizeof (ZoneRecord)))
                    return false;
                input.skip (sizeof (ZoneRecord));
            }
        }
        return ! input.endedInsideAField();
    }

private:
    InstrumentFileInput input;
};

// Reads the sample data of zones held in memory on a few threads while the walk
// goes on: the allocation and the reading, where the kernel hands out and zeroes
// fresh pages, are most of a load. The walk hands a zone over once it is opened,
// validated and added; from then on only one worker touches the zone's sound
// and data, and the walk never reads them again during the load.
//
// Every zone goes to the workers, the small ones too: their first touch of
// fresh pages costs as much as the copy, and it only runs in parallel on the
// workers. Neither side wakes the other, as a wake-up costs about as much as
// reading a small zone; a side with nothing to do sleeps for a moment and
// looks again.
class ZoneDataReaders
{
public:
    ZoneDataReaders() = default;
    ~ZoneDataReaders() { finish(); }

    ZoneDataReaders (const ZoneDataReaders&) = delete;
    ZoneDataReaders& operator= (const ZoneDataReaders&) = delete;

    /** Reads the zone's data on a worker, or right here when no worker could be
        started. Waits while the queue holds 64 zones or 64 MB (one zone of any
        size always fits). [loader thread] */
    void read (MZone& zone)
    {
        const auto bytes = dataBytes (zone);
        if (! started)
            start();
        if (workers.empty())
        {
            zone.loadWhole();
            return;
        }

        for (;;)
        {
            {
                orvello::platform::ScopedLock lock (queueLock);
                if (queue.empty() || (queue.size() < queueCapacity && queuedBytes + bytes <= queueCapacityBytes))
                {
                    queue.push_back ({ &zone, bytes });
                    queuedBytes += bytes;
                    return;
                }
            }
            pause();
        }
    }

    /** Returns once every zone handed over has its data; the workers have ended.
        [loader thread] */
    void finish()
    {
        stopping = true;
        for (auto& worker : workers)
            worker->join();
        workers.clear();
    }

private:
    // Enough queued zones to keep the workers busy through a pause, few enough
    // that a cancelled load finishes them promptly and holds few files open.
    static constexpr std::size_t queueCapacity = 64;
    static constexpr std::uint64_t queueCapacityBytes = 64 * 1024 * 1024;
    static constexpr int maximumWorkers = 4;

    static std::uint64_t dataBytes (const MZone& zone)
    {
        const std::uint64_t channels = zone.sound->channelCount() == 1 ? 1u : 2u;
        return zone.sound->frameCount() * channels * (zone.sample16Bit ? 2u : 4u);
    }

    static void pause() { std::this_thread::sleep_for (std::chrono::microseconds (100)); }

    void start()
    {
        started = true;
        const int hardwareThreads = static_cast<int> (std::thread::hardware_concurrency());
        for (int i = 0; i < std::min (maximumWorkers, hardwareThreads - 1); ++i)
        {
            auto worker = std::make_unique<orvello::platform::Thread>();
            if (! worker->start ([this] { work(); }))
                break;
            workers.push_back (std::move (worker));
        }
    }

    void work()
    {
        for (;;)
        {
            // Read before looking at the queue: once set, no zone comes after it.
            const bool last = stopping;
            MZone* zone = nullptr;
            {
                orvello::platform::ScopedLock lock (queueLock);
                if (! queue.empty())
                {
                    zone = queue.front().zone;
                    queuedBytes -= queue.front().bytes;
                    queue.pop_front();
                }
            }
            if (zone != nullptr)
                zone->loadWhole();
            else if (last)
                return;
            else
                pause();
        }
    }

    bool started = false;
    std::vector<std::unique_ptr<orvello::platform::Thread>> workers;
    orvello::platform::Mutex queueLock;
    struct Queued
    {
        MZone* zone;
        std::uint64_t bytes;
    };
    std::deque<Queued> queue;
    std::uint64_t queuedBytes = 0;
    std::atomic<bool> stopping { false };
};

// One full read of an instrument file into an engine.
class InstrumentFileReader
{
public:
    InstrumentFileReader (MInstrument& e, FileHandle f, const std::string& p)
        : engine (e), loaderFile (std::move (f)), input (loaderFile.get()), instrumentPath (p) {}

    bool read()
    {
        engine.clearInstrument();
        engine.resetControllers();

        char magic[4] {};
        input.bytes (magic, sizeof (magic));
        if (std::memcmp (magic, "QDX ", sizeof (magic)) != 0 || input.int32() < minimumVersion)
            return false;

        embedded = input.byte (1) != 0;
        if (embedded)
            zoneFile = openInstrumentFile (instrumentPath);
        const bool complete = readContents();
        dataReaders.finish();
        if (embedded)
            handOverEmbeddedFile();
        if (! complete)
            return false;

        if (engine.activeGroups.empty() && ! engine.groups.empty())
            engine.activateGroup (engine.groups.front());
        engine.setCurrentGroup (0);
        engine.applySettings();
        engine.prepareEffects (true);
        return true;
    }

private:
    /** False when the delegate cancelled. */
    bool readContents()
    {
        engine.name = input.text (textLimit);
        engine.vendor = input.text (textLimit);
        input.bytes (&engine.settings, sizeof (engine.settings));
        engine.extraText = input.text (textLimit);

        const auto imageSize = std::min<std::int64_t> (input.count(), input.remaining());
        if (imageSize > 0)
        {
            engine.backgroundImage.resize (static_cast<std::size_t> (imageSize));
            engine.backgroundImage.resize (input.bytes (engine.backgroundImage.data(), engine.backgroundImage.size()));
        }
        engine.layoutXml = input.text (layoutLimit);

        const auto reservedCount = input.count();
        engine.reservedTexts.clear();
        for (std::int32_t i = 0; i < reservedCount && ! input.atEnd(); ++i)
            engine.reservedTexts.push_back (input.text (textLimit));

        auto& settings = engine.settings;
        settings.streamBufferFrames = std::clamp (settings.storedStreamBufferFrames, 0, MInstrument::maxStreamBufferFrames);
        settings.streamAs16Bit = settings.storedStreamAs16Bit;
        settings.streaming = settings.storedStreaming;
        settings.polyphony = MInstrument::playedPolyphony (settings.storedPolyphony);
        engine.rebuildVoices();
        // Embedded zones that would share the loader's handle read on this thread.
        if (! engine.usesDiskStreaming() && (! embedded || zoneFile != nullptr))
            dataRead = MZone::DataRead::later;

        const auto groupCount = input.count();
        for (std::int32_t i = 0; i < groupCount && ! input.atEnd(); ++i)
            if (! readGroup (i, groupCount))
                return false;
        return true;
    }

    bool readGroup (std::int32_t groupIndex, std::int32_t groupCount)
    {
        MGroup* group = engine.addGroup (input.text (textLimit));
        input.bytes (&group->record(), sizeof (GroupRecord));

        const auto zoneCount = input.count();
        for (std::int32_t j = 0; j < zoneCount && ! input.atEnd(); ++j)
        {
            const auto fraction = static_cast<float> (j) / static_cast<float> (zoneCount) / static_cast<float> (groupCount)
                                + static_cast<float> (groupIndex) / static_cast<float> (groupCount);
            if (! readZone (*group, fraction))
                return false;
        }

        group->updateZones();
        if (group->active == 1)
            engine.activateGroup (group);
        return true;
    }

    bool readZone (MGroup& group, float fraction)
    {
        const std::string samplePath = input.text (textLimit);
        const std::string resolvedPath = MInstrument::resolveSamplePath (samplePath, instrumentPath);

        auto zone = std::make_unique<MZone> (engine);
        std::string source;
        if (embedded)
        {
            std::int64_t blockPosition = input.position();
            std::int64_t resumePosition = blockPosition;
            const auto known = blockPositions.find (samplePath);
            if (known == blockPositions.end())
            {
                blockPositions.emplace (samplePath, blockPosition);
                resumePosition = blockPosition + blockHeaderBytes + blockDataBytes();
            }
            else
            {
                blockPosition = known->second;
            }
            zone->openSound ({}, zoneFile != nullptr ? zoneFile.get() : loaderFile.get(), blockPosition, MZone::DataRead::none);
            input.setPosition (resumePosition);
            source = "block " + std::to_string (blockPosition);
        }
        else
        {
            if (engine.usesDiskStreaming() && MWaveFile::openFileCount() > openFileThreshold)
                closeIdleFiles();
            zone->openSound (resolvedPath, nullptr, 0, MZone::DataRead::none);
            source = "file " + resolvedPath;
        }

        if (engine.delegate != nullptr && ! engine.delegate->loadProgress (fraction, group.name, samplePath))
            return false;

        if (zone->loaded)
            addZone (group, std::move (zone), source);
        else if (isRefused (*zone, embedded ? samplePath : resolvedPath))
            input.skip (sizeof (ZoneRecord));
        else
            replaceMissingZone (group, std::move (zone), resolvedPath);
        return true;
    }

    std::int64_t blockDataBytes() { return embeddedBlockDataBytes (input, engine.settings.streamAs16Bit != 0); }

    /** Reads the stored record over the zone opened without data and adds it to the
        group. A zone naming the sample of an earlier one (the same file or block,
        format and, when streaming, the same points the preload follows) shares its
        data; otherwise it reads its own, on the workers when that is left for later. */
    void addZone (MGroup& group, std::unique_ptr<MZone> zone, const std::string& source)
    {
        input.bytes (&zone->record(), sizeof (ZoneRecord));
        zone->validatePoints (false);

        auto key = source + (zone->sample16Bit ? "|16" : "|float");
        if (engine.usesDiskStreaming())
            for (const std::uint64_t value : { zone->startFrame, zone->endFrame, (std::uint64_t) zone->loops(),
                                               zone->loopStart, zone->loopEnd, (std::uint64_t) zone->crossfadeLength(),
                                               (std::uint64_t) std::max (zone->preloadFrames, 0) })
                key.append ("|").append (std::to_string (value));
        else if (zone->loopFadeFrames() > 0)
        {
            // The loop's faded end is held with the data.
            for (const std::uint64_t value : { zone->loopStart, zone->loopEnd, (std::uint64_t) zone->crossfadeLength() })
                key.append ("|").append (std::to_string (value));
        }

        auto& added = *zone;
        const auto [owner, first] = sampleOwners.emplace (std::move (key), &added);
        if (first)
        {
            added.readSamples (dataRead);
        }
        else
        {
            added.shareSamples (*owner->second);
            added.sound->close();
        }

        engine.addZone (&group, zone.release());
        if (first && dataRead == MZone::DataRead::later)
            dataReaders.read (added);
    }

    /** True, noting why, when the zone's sample was found but refused: it is not missing,
        and no other folder is asked for it. */
    bool isRefused (const MZone& zone, const std::string& path)
    {
        if (zone.sound == nullptr || ! zone.sound->contentRefused())
            return false;
        engine.refusedSamples.push_back ((embedded ? "the embedded sample \"" + path + "\" " : path + " ") + zone.sound->openFailure());
        return true;
    }

    /** The zone's sample did not open: ask the delegate where it went, a few times
        per read, and otherwise leave the zone out. */
    void replaceMissingZone (MGroup& group, std::unique_ptr<MZone> missing, const std::string& resolvedPath)
    {
        missing.reset();
        if (engine.delegate == nullptr || failedRequests >= missingSampleRequests)
        {
            input.skip (sizeof (ZoneRecord));
            return;
        }

        char answer[512] {};
        engine.delegate->locateSampleFolder (resolvedPath, answer);
        const std::string located (answer, strnlen (answer, sizeof (answer)));
        if (! located.empty())
        {
            auto zone = std::make_unique<MZone> (engine);
            if (zone->openSound (located, nullptr, 0, MZone::DataRead::none))
            {
                addZone (group, std::move (zone), "file " + located);
                return;
            }
            isRefused (*zone, located);
        }
        input.skip (sizeof (ZoneRecord));
        ++failedRequests;
    }

    void closeIdleFiles()
    {
        const double now = orvello::platform::millisecondCounter();
        int excess = MWaveFile::openFileCount() - openFileThreshold;
        for (auto* group : engine.groups)
        {
            for (auto* zone : group->zones)
            {
                if (zone->sound != nullptr && zone->sound->isOpen()
                    && std::abs (now - zone->lastAccess) > idleMilliseconds)
                {
                    zone->sound->close();
                    --excess;
                }
                if (excess <= 0)
                    break;
            }
        }
    }

    /** The embedded zones read through a handle of their own, which the
        streaming thread takes over, while the walk goes on through the loader's;
        when that second handle could not be opened they keep the loader's. */
    void handOverEmbeddedFile()
    {
        engine.embeddedFile = zoneFile != nullptr ? zoneFile.release() : loaderFile.release();
    }

    MInstrument& engine;
    FileHandle loaderFile;
    FileHandle zoneFile;
    InstrumentFileInput input;
    const std::string instrumentPath;
    bool embedded = false;
    std::unordered_map<std::string, std::int64_t> blockPositions;
    std::unordered_map<std::string, MZone*> sampleOwners;   // the first zone of each sample, by source, format and points
    int failedRequests = 0;
    MZone::DataRead dataRead = MZone::DataRead::now;
    ZoneDataReaders dataReaders;      // last: finishes before the handles close
};

} // namespace

bool MInstrument::readInstrumentFile (const std::string& path)
{
    auto file = openInstrumentFile (path);
    if (file == nullptr)
        return false;

    // A file of zone entries alone is read straight through, so a larger buffer
    // saves reads; the walk over embedded samples seeks past every block, and
    // each seek would refill the whole buffer.
    std::uint8_t embeddedFlag = 1;
    orvello::platform::readFileAt (file.get(), 8, &embeddedFlag, 1);
    if (embeddedFlag == 0)
        std::setvbuf (file.get(), nullptr, _IOFBF, 64 * 1024);
    return InstrumentFileReader (*this, std::move (file), path).read();
}

std::int32_t MInstrument::readInstrumentHeader (const std::string& path, bool wantVendor, std::string& text)
{
    auto file = openInstrumentFile (path);
    if (file == nullptr)
        return 0;

    InstrumentFileInput input (file.get());
    char magic[4] {};
    input.bytes (magic, sizeof (magic));
    if (std::memcmp (magic, "QDX ", sizeof (magic)) != 0)
        return 0;

    input.int32();
    input.byte (1);
    auto instrumentName = input.text (textLimit);
    auto instrumentVendor = input.text (textLimit);
    text = wantVendor ? std::move (instrumentVendor) : std::move (instrumentName);

    InstrumentSettings stored {};
    input.bytes (&stored, sizeof (stored));
    return static_cast<std::int32_t> (stored.instrumentColour);
}

bool MInstrument::readInstrumentRecords (const std::string& path, InstrumentSettings& settings, std::vector<GroupRecord>& groups)
{
    auto file = openInstrumentFile (path);
    if (file == nullptr)
        return false;

    InstrumentSettings readSettings {};
    std::vector<GroupRecord> readGroups;
    if (! InstrumentRecordsReader (file.get()).read (readSettings, readGroups))
        return false;

    settings = readSettings;
    groups = std::move (readGroups);
    return true;
}

std::string MInstrument::resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath)
{
    if (samplePath.empty() || instrumentPath.starts_with ('.') || samplePath.front() == '/'
        || samplePath.front() == '\\' || (samplePath.size() > 1 && samplePath[1] == ':'))
        return samplePath;

    std::string relative = samplePath;
    std::replace (relative.begin(), relative.end(), '\\', '/');

    int upSteps = 0;
    std::size_t afterLastStep = 0;
    for (auto found = relative.find ("../"); found != std::string::npos; found = relative.find ("../", found + 3))
    {
        ++upSteps;
        afterLastStep = found + 3;
    }
    relative.erase (0, afterLastStep);

    std::string folder = instrumentPath;
    for (int step = 0; step <= upSteps; ++step)
    {
        const auto slash = folder.rfind ('/');
        if (slash == std::string::npos)
            break;
        folder.erase (slash);
    }
    return folder + "/" + relative;
}
