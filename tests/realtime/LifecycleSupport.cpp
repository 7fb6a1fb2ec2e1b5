/*
 * Builds test instruments on disk, makes repeatable MIDI sequences, and plays both through a
 * processor block by block. Instruments come from a writer filled with default settings plus
 * generated wave files, and their paths go to load(). render() then slices a frame count into
 * blocks and hands each to renderBlock(), which measures it and adds the counts to the host's
 * tally. expectRealtimeSafe() judges that tally at the end. A global test environment keeps JUCE
 * initialised around all of it.
 */
#include "tests/realtime/LifecycleSupport.h"

#include "engine/QdxWriter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace orvello::test
{
namespace
{
// The test's main thread is the message thread for the whole run.
class MessageThreadEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    // Shuts JUCE down while the test run is still in progress, not when GoogleTest deletes its
    // environments at exit.
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object, so
// nothing here deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new MessageThreadEnvironment);

// Writes mono 16-bit PCM at 44100 Hz: a sine plus its third harmonic scaled by shape. Nothing
// clamps the samples, but 9000 * (1 + |shape|) bounds them, so a shape up to 2.6 (peak at most
// 32400) fits in 16 bits.
void writeWave (const juce::File& file, int frames, double cyclesPerFrame, double shape)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) frames * 2;
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header minus 8, plus
    // the data: 30000 frames give 60036.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (44100);
    out.writeInt (88200);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < frames; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * cyclesPerFrame * i;
        const double value = std::sin (phase) + shape * std::sin (3.0 * phase);
        out.writeShort ((short) std::lround (9000.0 * value));
    }
    // The samples sit in subfolders that may not exist yet, and the write would fail without them.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

QdxWriter writerFor (const juce::String& name, bool streamed)
{
    const MInstrument defaults;
    QdxWriter writer;
    writer.name = name.toStdString();
    writer.vendor = "Tests";
    writer.settings = defaults.settings;
    writer.settings.storedStreaming = streamed ? 1 : 0;
    writer.settings.storedStreamBufferFrames = 2048;
    writer.settings.storedPolyphony = 12;
    writer.layoutXml = "<player/>";
    return writer;
}

// Covers the given keys, both ends included, and loops from frame 1000 to the last frame, so
// frames has to be above 1000.
QdxWriter::Zone zoneOver (const juce::String& samplePath, int frames, int keyLow, int keyHigh)
{
    QdxWriter::Zone zone;
    zone.samplePath = samplePath.toStdString();
    zone.record.rootKey = 60;
    zone.record.keyLow = keyLow;
    zone.record.keyHigh = keyHigh;
    zone.record.velocityHigh = 127;
    // The index of the last frame, not a count: 30000 frames end at 29999.
    zone.record.endFrame = (std::uint64_t) frames - 1;
    zone.record.loopStart = 1000;
    zone.record.loopEnd = (std::uint64_t) frames - 1;
    zone.record.playMode = 2;
    zone.record.attack = 2.0f;
    zone.record.release = 40.0f;
    return zone;
}
} // namespace

// The same seed gives the same sequence. Gaps of 37 to 936 frames are mostly shorter than the
// notes, which last 700 to 3699, so notes overlap. The last release falls at frame 13998 at the
// latest (3 + 11 * 936 + 3699); a shorter render may leave notes held.
std::vector<TimedMessage> playingSequence (int seed)
{
    std::mt19937 random ((unsigned) seed);
    std::vector<TimedMessage> messages;
    std::int64_t frame = 3;
    for (int i = 0; i < 12; ++i)
    {
        const int note = 36 + (int) (random() % 60);
        // Velocity runs from 20 to 119; a zero would turn the note-on into a note-off.
        messages.push_back ({ frame, juce::MidiMessage::noteOn (1, note, (juce::uint8) (20 + random() % 100)) });
        messages.push_back ({ frame + 700 + (std::int64_t) (random() % 3000), juce::MidiMessage::noteOff (1, note) });
        frame += 37 + (std::int64_t) (random() % 900);
    }
    // The bend and the controller both return to rest, 8192 being the wheel's centre.
    messages.push_back ({ 2500, juce::MidiMessage::pitchWheel (1, 12000) });
    messages.push_back ({ 5100, juce::MidiMessage::pitchWheel (1, 8192) });
    messages.push_back ({ 4000, juce::MidiMessage::controllerEvent (1, 11, 90) });
    messages.push_back ({ 9000, juce::MidiMessage::controllerEvent (1, 11, 127) });
    // render() walks the list once, so it has to be in frame order. The stable sort keeps messages
    // of one frame in the order they were added.
    std::stable_sort (messages.begin(), messages.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    return messages;
}

//==============================================================================
InstrumentShelf::InstrumentShelf()
    : root (juce::File::createTempFile ("orvello-lifecycle"))
{
    // createTempFile only picks an unused name; the folder itself is made here.
    root.createDirectory();
}

InstrumentShelf::~InstrumentShelf()
{
    root.deleteRecursively();
}

// The name encodes both arguments, so the streamed and memory forms of one k are separate files,
// and an existing file is returned as it is.
juce::String InstrumentShelf::instrument (int k, bool streamed)
{
    const auto name = juce::String (streamed ? "streamed-" : "memory-") + juce::String (k);
    const auto file = root.getChildFile (name + ".qdx");
    if (file.existsAsFile())
        return file.getFullPathName();

    constexpr int frames = 30000;
    // For k = 3 this is 0.0079 cycles per frame, about 348 Hz at 44100, with a third harmonic of
    // 0.3.
    writeWave (root.getChildFile ("samples/" + name + ".wav"), frames, 0.004 + 0.0013 * k, 0.1 * k);

    auto writer = writerFor (name, streamed);
    QdxWriter::Group group;
    group.name = "Group";
    group.record = MGroup ("defaults").record();
    group.record.active = 1;
    group.record.tune = 0.25f * (float) k;
    group.zones.push_back (zoneOver ("samples/" + name + ".wav", frames, 0, 127));
    writer.groups.push_back (group);
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value; after a
    // failed write the path is still returned.
    EXPECT_TRUE (writer.write (file.getFullPathName().toStdString()));
    return file.getFullPathName();
}

// Unlike instrument(), this writes everything again on each call. Zone z answers to the single key
// z % 128, so zone 128 shares key 0 with zone 0.
juce::String InstrumentShelf::largeInstrument (int zoneCount)
{
    const auto file = root.getChildFile ("large-" + juce::String (zoneCount) + ".qdx");
    auto writer = writerFor ("Large", false);
    QdxWriter::Group group;
    group.name = "Group";
    group.record = MGroup ("defaults").record();
    group.record.active = 1;
    constexpr int frames = 40000;
    for (int z = 0; z < zoneCount; ++z)
    {
        const auto sample = "large/" + juce::String (z) + ".wav";
        writeWave (root.getChildFile (sample), frames, 0.003 + 0.0001 * z, 0.0);
        group.zones.push_back (zoneOver (sample, frames, z % 128, z % 128));
    }
    writer.groups.push_back (group);
    EXPECT_TRUE (writer.write (file.getFullPathName().toStdString()));
    return file.getFullPathName();
}

//==============================================================================
void accumulate (RealtimeCounts& into, const RealtimeCounts& from)
{
    into.allocations += from.allocations;
    into.frees += from.frees;
    into.mutexLocks += from.mutexLocks;
    into.contendedLocks += from.contendedLocks;
    into.tryLocks += from.tryLocks;
    into.failedTryLocks += from.failedTryLocks;
    // A longest wait is a maximum, so it is not summed like the counts.
    into.longestWaitNs = std::max (into.longestWaitNs, from.longestWaitNs);
    into.conditionWaits += from.conditionWaits;
    into.futexWaits += from.futexWaits;
    into.sleeps += from.sleeps;
    into.fileOpens += from.fileOpens;
    into.fileReads += from.fileReads;
}

// Expects the counts of exactly one block. Blocks with 0, 2 and 1 locks give a total of 3 but a
// worst block of 2.
void BlockTally::add (const RealtimeCounts& block)
{
    accumulate (total, block);
    mostBlockingLocks = std::max (mostBlockingLocks, block.mutexLocks);
    ++blocks;
}

void BlockTally::merge (const BlockTally& other)
{
    accumulate (total, other.total);
    mostBlockingLocks = std::max (mostBlockingLocks, other.mostBlockingLocks);
    blocks += other.blocks;
}

// Uses EXPECT throughout so one run lists every broken rule. With the hooks compiled out all
// counts are zero and these checks hold trivially.
void expectRealtimeSafe (const BlockTally& tally)
{
    EXPECT_EQ (tally.total.allocations, 0u);
    EXPECT_EQ (tally.total.frees, 0u);
    EXPECT_EQ (tally.total.sleeps, 0u);
    EXPECT_EQ (tally.total.conditionWaits, 0u);
    EXPECT_EQ (tally.total.futexWaits, 0u);
    EXPECT_EQ (tally.total.fileOpens, 0u);
    EXPECT_EQ (tally.total.fileReads, 0u);
    // Locks are only tried: a block never waits for another thread.
    EXPECT_EQ (tally.mostBlockingLocks, 0u);
}

bool isCleanSample (float sample)
{
    const int kind = std::fpclassify (sample);
    return kind == FP_ZERO || kind == FP_NORMAL;
}

//==============================================================================
HostedProcessor::HostedProcessor()
    : processor (std::make_unique<CKLV> (&interaction))
{
}

HostedProcessor::~HostedProcessor()
{
    // Destroys the processor before any member goes, while the interaction it points to, the
    // automation and the tally still exist.
    processor.reset();
}

void HostedProcessor::prepare (double rate, int blockSize)
{
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
}

// Going idle is not enough: the processor must also report this very path, so a load that ended
// with another one returns false.
bool HostedProcessor::load (const juce::String& path)
{
    processor->loadInstrument (-1, path, {}, false);
    return processor->waitUntilIdle (20000) && processor->getLoadedPath() == path;
}

void HostedProcessor::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    {
        // As the framework's wrappers do: the callback lock, silence while a load runs;
        // automation is delivered whether the block renders or not.
        const juce::ScopedLock callback (processor->getCallbackLock());
        // Opened after the callback lock is taken, so the host's own lock is not charged to the
        // block.
        RealtimeScope scope;
        if (automation)
            automation();

        // The block's MIDI is dropped here, not postponed. Without automation the block is not
        // tallied either, so tally.blocks can be lower than the number of blocks rendered.
        if (processor->isSuspended())
        {
            buffer.clear();
            midi.clear();
            if (automation)
                tally.add (scope.counts());
            return;
        }

        processor->processBlock (buffer, midi);
        tally.add (scope.counts());
    }

    // Checked outside the scope, since a failure message allocates. The ASSERT leaves only this
    // function; render() goes on with the next block.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* samples = buffer.getReadPointer (c);
        const auto bad = std::find_if_not (samples, samples + buffer.getNumSamples(), isCleanSample);
        ASSERT_EQ (bad, samples + buffer.getNumSamples())
            << "channel " << c << " frame " << (bad - samples) << " holds " << *bad;
    }
}

// Message frames count from the start of this call, even though renderedFrames runs on across
// calls. Messages must be sorted, and those at or past frames are not delivered.
std::vector<float> HostedProcessor::render (const std::vector<TimedMessage>& messages, std::int64_t frames,
                                            const std::function<int()>& nextSize, int channels)
{
    juce::AudioBuffer<float> buffer (channels, 8192 * 2);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    std::vector<float> left, right;
    std::size_t next = 0;
    const auto start = renderedFrames;
    while (renderedFrames - start < frames)
    {
        // The last block is cut to fit: 12000 frames in blocks of 256 end with one of 224.
        // nextSize has to return at least 1, or the loop never advances.
        const int size = (int) std::min<std::int64_t> (nextSize(), frames - (renderedFrames - start));
        // Keeps the storage allocated above for sizes up to 16384 and does not clear it, so
        // earlier samples may still be in the buffer.
        buffer.setSize (channels, size, false, false, true);
        midi.clear();
        const auto blockEnd = renderedFrames - start + size;
        // A message exactly at blockEnd belongs to the next block. With blocks of 64, frame 70
        // lands in the second block at offset 6.
        while (next < messages.size() && messages[next].frame < blockEnd)
        {
            midi.addEvent (messages[next].message, (int) std::max<std::int64_t> (0, messages[next].frame - (renderedFrames - start)));
            ++next;
        }
        renderBlock (buffer, midi);
        for (int c = 0; c < std::min (channels, 2); ++c)
        {
            auto& side = c == 0 ? left : right;
            side.insert (side.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + size);
        }
        renderedFrames += size;
    }
    // Right follows left as a whole: with two channels, frame n of the right one is at index
    // frames + n.
    left.insert (left.end(), right.begin(), right.end());
    return left;
}
} // namespace orvello::test
