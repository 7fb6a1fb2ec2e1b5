#pragma once

// Processors driven the way hosts drive them, with every processBlock inside a
// RealtimeScope, and the instruments they play.

#include "processor/CHeadlessInteraction.h"
#include "processor/CKLV.h"
#include "tests/realtime/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvello::test
{
/** A note or controller at an absolute frame of a render. */
struct TimedMessage
{
    std::int64_t frame;
    juce::MidiMessage message;
};

/** Notes over every instrument's range, with bend and a controller, ending in releases. */
std::vector<TimedMessage> playingSequence (int seed);

/** Instruments written on the fly: instrument k plays a sine of its own pitch and
    shape, so outputs of different instruments never agree. */
class InstrumentShelf
{
public:
    InstrumentShelf();
    ~InstrumentShelf();

    /** Memory-held (or streamed) instrument k; written once. */
    juce::String instrument (int k, bool streamed = false);

    /** One group of zoneCount zones, each over a sample file of its own: a slow load. */
    juce::String largeInstrument (int zoneCount);

    juce::File root;
};

/** What the guard saw over many blocks (total.longestWaitNs: the longest of any block). */
struct BlockTally
{
    void add (const RealtimeCounts& block);
    void merge (const BlockTally& other);

    RealtimeCounts total;
    std::uint64_t blocks = 0;
    std::uint64_t mostBlockingLocks = 0;      // the worst block's blocking lock acquisitions
};

/** A processor as a host holds it: headless, its blocks rendered under the host's
    callback lock (silence while suspended), each inside a RealtimeScope. */
class HostedProcessor
{
public:
    HostedProcessor();
    ~HostedProcessor();

    void prepare (double rate, int blockSize);
    bool load (const juce::String& path);

    /** Renders one block of buffer's size with midi; output checked for NaN, Inf and
        subnormals. [audio thread] */
    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Renders frames in blocks of the sizes nextSize gives, delivering the messages at
        their frames; returns the main bus (or every channel of a narrower buffer),
        channel after channel. */
    std::vector<float> render (const std::vector<TimedMessage>& messages, std::int64_t frames,
                               const std::function<int()>& nextSize, int channels = 32);

    CKLV& operator*() { return *processor; }
    CKLV* operator->() { return processor.get(); }

    CHeadlessInteraction interaction;
    std::unique_ptr<CKLV> processor;
    /** Host automation, when set: runs on the audio thread inside each block's scope
        before the block (also one skipped while a load runs), where the plug-in
        wrappers deliver parameter changes. */
    std::function<void()> automation;
    BlockTally tally;
    std::int64_t renderedFrames = 0;
};

/** The guard's rules for every block: no allocation, free, sleep, wait, blocking lock or file call. */
void expectRealtimeSafe (const BlockTally& tally);

/** Finite, and zero or normal: what a block may contain. */
bool isCleanSample (float sample);
} // namespace orvello::test
