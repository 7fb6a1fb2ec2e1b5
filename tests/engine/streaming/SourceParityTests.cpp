// A zone sounds the same held in memory and streamed from disk: every kind of zone, at its
// root key and transposed, through every voice mode, rendered both ways and compared
// sample by sample.

#include "tests/engine/files/FilesTestSupport.h"

#include "engine/MDSVoice.h"
#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "platform/Thread.h"
#include "sources/MWaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace orvello::test;

namespace
{
constexpr std::uint64_t sampleFrames = 20000;
constexpr int ringFrames = 1000;     // many ring halves, a refill every 1000 frames
constexpr int renderFrames = 40000;

// Two partials that do not repeat within the file: no loop end joins its start smoothly.
float signal (std::uint64_t frame, int channel)
{
    const double f = (double) frame;
    return (float) (0.5 * std::sin (f * 0.0647 + channel) + 0.3 * std::sin (f * 0.4793 + 2.0 * channel));
}

/** A PCM WAVE file of the signal: 16 or 24 bits, one or two channels. */
bool writeSignal (const std::string& path, int channels, int bits)
{
    const int bytes = bits / 8;
    std::vector<std::uint8_t> data;
    for (std::uint64_t f = 0; f < sampleFrames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            const double full = bits == 16 ? 32767.0 : 8388607.0;
            const auto value = (std::int64_t) std::lround (signal (f, c) * full);
            appendLittleEndian (data, (std::uint64_t) value, bytes);
        }
    std::vector<std::uint8_t> file { 'R', 'I', 'F', 'F' };
    appendLittleEndian (file, 36 + data.size(), 4);
    file.insert (file.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    appendLittleEndian (file, 16, 4);
    appendLittleEndian (file, 1, 2);
    appendLittleEndian (file, (std::uint64_t) channels, 2);
    appendLittleEndian (file, 44100, 4);
    appendLittleEndian (file, (std::uint64_t) (44100 * channels * bytes), 4);
    appendLittleEndian (file, (std::uint64_t) (channels * bytes), 2);
    appendLittleEndian (file, (std::uint64_t) bits, 2);
    file.insert (file.end(), { 'd', 'a', 't', 'a' });
    appendLittleEndian (file, data.size(), 4);
    file.insert (file.end(), data.begin(), data.end());
    return writeFileBytes (path, file);
}

struct ZoneKind
{
    const char* name;
    int playMode;
    std::uint64_t loopStart, loopEnd;   // exclusive end; 0, 0 = the whole file
    int loopCrossfade;
    int bits;                           // of the WAVE file
    bool floatSamples;                  // the instrument holds float samples, else 16-bit
    int channels;
    bool embedded;
    std::uint64_t startFrame = 0;
};

enum class Style
{
    poly,
    mono,     // the second note takes over the first one's releasing voice
    legato,   // the second note continues the first one's voice
    glide     // legato with a 40 ms glide
};

struct Row
{
    ZoneKind kind;
    int note;
    Style style;
};

const ZoneKind kinds[] = {
    { "OneShot", 1, 0, 0, 0, 16, false, 2, false },
    { "NormalWithLoopPoints", 0, 3000, 9000, 0, 16, false, 2, false },
    { "ShortLoop", 2, 1000, 1200, 0, 16, false, 2, false },
    { "LongLoop", 2, 2000, 16100, 0, 16, false, 2, false },
    { "ShortLoopCrossfaded", 2, 1000, 1200, 1, 16, false, 2, false },
    { "LongLoopCrossfaded", 2, 6000, 16100, 1, 16, false, 2, false },
    { "LoopEndingAtTheLastFrame", 2, 15000, sampleFrames, 0, 16, false, 2, false },
    { "UnknownPlayMode", 7, 3000, 9000, 0, 16, false, 2, false },
    { "LoopFromALaterStart", 2, 4000, 7000, 2, 16, false, 2, false, 3500 },
    { "TwentyFourBitFloat", 2, 2000, 16100, 1, 24, true, 2, false },
    { "TwentyFourBitAsSixteen", 2, 2000, 16100, 0, 24, false, 2, false },
    { "MonoFloat", 2, 1000, 1200, 1, 16, true, 1, false },
    { "MonoSixteen", 0, 0, 0, 0, 16, false, 1, false },
    { "EmbeddedSixteen", 2, 2000, 16100, 1, 16, false, 2, true },
    { "EmbeddedFloat", 2, 1000, 1200, 0, 24, true, 1, true },
};

const char* styleName (Style style)
{
    switch (style)
    {
        case Style::poly:   return "Poly";
        case Style::mono:   return "Mono";
        case Style::legato: return "Legato";
        case Style::glide:  return "Glide";
    }
    return "";
}

std::vector<Row> rows()
{
    std::vector<Row> all;
    for (const auto& kind : kinds)
        for (const int note : { 60, 67, 48 })
            for (const auto style : { Style::poly, Style::mono, Style::legato, Style::glide })
                all.push_back ({ kind, note, style });
    return all;
}

void PrintTo (const Row& row, std::ostream* os) { *os << row.kind.name << "/" << row.note << "/" << styleName (row.style); }

std::string instrumentFor (const TemporaryFolder& folder, const Row& row, bool streaming)
{
    const auto& kind = row.kind;
    const auto wavePath = folder.file ("samples/sound.wav");
    if (! std::ifstream (wavePath).good())
    {
        EXPECT_TRUE (writeSignal (wavePath, kind.channels, kind.bits));
    }

    QdxWriter writer;
    writer.name = "Parity";
    writer.embedSamples = kind.embedded;
    writer.settings = memorySettings();
    auto& s = writer.settings;
    s.storedStreaming = s.streaming = streaming ? 1 : 0;
    s.storedStreamBufferFrames = s.streamBufferFrames = ringFrames;
    s.storedStreamAs16Bit = s.streamAs16Bit = kind.floatSamples ? 0 : 1;
    s.interpolation = 1;
    s.voiceMode = row.style == Style::poly ? 0 : row.style == Style::mono ? 1 : 2;
    s.glideTime = row.style == Style::glide ? 40.0f : 0.0f;

    auto zone = zoneRecordFor (sampleFrames, 0, 127);
    zone.playMode = kind.playMode;
    zone.startFrame = kind.startFrame;
    zone.loopStart = kind.loopStart;
    zone.loopEnd = kind.loopEnd != 0 ? kind.loopEnd : sampleFrames - 1;
    zone.loopCrossfade = kind.loopCrossfade;
    zone.release = 30.0f;

    QdxWriter::Group group { "G", defaultGroupRecord(), {} };
    group.record.active = 1;
    group.zones.push_back ({ "samples/sound.wav", zone, nullptr });
    writer.groups.push_back (group);
    const auto path = folder.file (streaming ? "streamed.qdx" : "memory.qdx");
    EXPECT_TRUE (writer.write (path));
    return path;
}

// Offline, or in real time with the disk thread held while the blocks in slowBlocks render
// (it keeps up otherwise: each other block waits for the refills asked for).
std::vector<float> render (const std::string& path, const Row& row, const std::vector<int>& slowBlocks = {}, bool offline = true)
{
    MInstrument engine;
    engine.renderingOffline = offline;
    EXPECT_TRUE (engine.readInstrumentFile (path));
    auto refillsDone = [&] {
        for (int wait = 0; wait < 10000; ++wait)
        {
            bool pending = false;
            for (auto* voice : engine.voices)
                if (auto* streaming = dynamic_cast<MDSVoice*> (voice); streaming != nullptr && streaming->isPlaying())
                    pending = pending || streaming->pendingRequests() > 0;
            if (! pending)
                return;
            orvello::platform::sleepMilliseconds (1);
        }
        ADD_FAILURE() << "the refills did not arrive";
    };

    // Second note at 12000: in "Mono" the first is released 1000 frames before.
    struct Event
    {
        int frame, status, note;
    };
    const int second = row.note + 5;
    std::vector<Event> events { { 0, 0x90, row.note } };
    if (row.style == Style::poly)
    {
        events.push_back ({ 26000, 0x80, row.note });
    }
    else
    {
        if (row.style == Style::mono)
            events.push_back ({ 11000, 0x80, row.note });
        events.push_back ({ 12000, 0x90, second });
        if (row.style != Style::mono)
            events.push_back ({ 20000, 0x80, row.note });
        events.push_back ({ 26000, 0x80, second });
    }

    constexpr int block = 500;
    std::vector<float> left (block), right (block), all;
    float* channels[] = { left.data(), right.data() };
    for (int done = 0; done < renderFrames; done += block)
    {
        for (const auto& e : events)
            if (e.frame >= done && e.frame < done + block)
            {
                EXPECT_TRUE (engine.postEvent (e.status, 0, e.note, e.status == 0x90 ? 100 : 0, e.frame - done));
            }
        if (std::find (slowBlocks.begin(), slowBlocks.end(), done / block) != slowBlocks.end())
        {
            orvello::platform::ScopedLock slowDisk (engine.refillLock);
            engine.render (channels, 2, block);
        }
        else
        {
            if (! offline)
                refillsDone();
            engine.render (channels, 2, block);
        }
        for (int i = 0; i < block; ++i)
        {
            all.push_back (left[(std::size_t) i]);
            all.push_back (right[(std::size_t) i]);
        }
    }
    return all;
}

class MemoryAndStreamed : public ::testing::TestWithParam<Row> {};

// Bit for bit: the two positions' fractions agree far below the float the interpolation takes,
// and both voices read the same unrolled frames.
TEST_P (MemoryAndStreamed, RenderTheSameSamples)
{
    const auto& row = GetParam();
    TemporaryFolder folder;
    const auto inMemory = render (instrumentFor (folder, row, false), row);
    const auto streamed = render (instrumentFor (folder, row, true), row);
    ASSERT_EQ (inMemory.size(), streamed.size());

    double loudest = 0.0;
    for (std::size_t i = 0; i < inMemory.size(); ++i)
    {
        loudest = std::max (loudest, (double) std::abs (inMemory[i]));
        ASSERT_EQ (streamed[i], inMemory[i]) << "frame " << i / 2 << (i % 2 == 0 ? " left" : " right");
    }
    EXPECT_GT (loudest, 0.1) << "the notes sounded";
}

// In real time a refill the disk thread serves late leaves one ring half stale; the rest of
// the note keeps its timing and equals the offline render.
class RealTimeAndOffline : public ::testing::TestWithParam<Row> {};

TEST_P (RealTimeAndOffline, DifferOnlyAroundTheHoldsOfASlowDisk)
{
    const auto& row = GetParam();
    TemporaryFolder folder;
    const auto path = instrumentFor (folder, row, true);
    const auto offline = render (path, row);
    // Each hold plays at least two halves of ring frames: playback leaves a half and enters
    // it again before its refill, so that half (and any other entered meanwhile) plays stale.
    const double increment = std::pow (2.0, (row.note - 60) / 12.0);
    const int holdBlocks = (int) std::ceil (2.0 * ringFrames / increment / 500.0);
    std::vector<int> slowBlocks;
    for (const int first : { 4, 24 })
        for (int b = 0; b < holdBlocks; ++b)
            slowBlocks.push_back (first + b);
    const auto realTime = render (path, row, slowBlocks, false);
    ASSERT_EQ (offline.size(), realTime.size());

    // Frames differ only from a hold's start to a half after its end: the halves entered
    // before their refill and the few frames around them that interpolate with their edges.
    const auto halfOutputFrames = (std::size_t) std::ceil (ringFrames / increment);
    auto nearAHold = [&] (std::size_t frame) {
        for (const int first : { 4, 24 })
        {
            const auto from = (std::size_t) first * 500;
            if (frame + 8 >= from && frame < from + (std::size_t) holdBlocks * 500 + halfOutputFrames + 8)
                return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < offline.size(); ++i)
    {
        if (offline[i] != realTime[i])
        {
            ASSERT_TRUE (nearAHold (i / 2)) << "frame " << i / 2 << " differs away from the holds: the note lost its timing";
        }
    }
}

std::string rowName (const ::testing::TestParamInfo<Row>& info)
{
    return std::string (info.param.kind.name) + "_" + std::to_string (info.param.note) + "_" + styleName (info.param.style);
}

INSTANTIATE_TEST_SUITE_P (EveryZoneKind, MemoryAndStreamed, ::testing::ValuesIn (rows()), rowName);

// One pitch up and one down per zone kind, through every voice mode (the second hold
// falls on the second note's start).
std::vector<Row> realTimeRows()
{
    std::vector<Row> all;
    for (const auto& kind : kinds)
        for (const int note : { 67, 48 })
            for (const auto style : { Style::poly, Style::mono, Style::legato, Style::glide })
                all.push_back ({ kind, note, style });
    return all;
}

INSTANTIATE_TEST_SUITE_P (EveryZoneKind, RealTimeAndOffline, ::testing::ValuesIn (realTimeRows()), rowName);
} // namespace
