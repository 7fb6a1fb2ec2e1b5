// Counts heap allocations made by the host's audio thread while the processor
// handles a busy block. operator new is replaced in this test binary; malloc,
// calloc and realloc are interposed as well where glibc lets us reach its own
// implementation (not under the sanitizers, which intercept them themselves).

#include "tests/processor/ProcessorTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocationsSeen { 0 };

void noteAllocation()
{
    if (countingThisThread)
        allocationsSeen.fetch_add (1, std::memory_order_relaxed);
}

// Counts what the calling thread allocates while it lives.
class AllocationCounter
{
public:
    AllocationCounter()
    {
        allocationsSeen = 0;
        countingThisThread = true;
    }
    ~AllocationCounter() { countingThisThread = false; }
    int count() const { return allocationsSeen.load(); }
};
} // namespace

void* operator new (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto a = (std::size_t) alignment;
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);

void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}
}
#endif

namespace orvello::test
{
namespace
{
class TempoPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 3, 4 });
        return info;
    }

    double bpm = 120.0;
};

class ProcessBlockAllocationTest : public ProcessorTest
{
protected:
    InstrumentFolder library;
};

TEST_F (ProcessBlockAllocationTest, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto* block = new std::vector<int> (100);
    delete block;
    EXPECT_GE (counter.count(), 2);
}

TEST_F (ProcessBlockAllocationTest, ABusyBlockIsProcessedWithoutAllocating)
{
    const auto path = library.writeInstrument ("busy.qdx", "Busy", { "Main", "Routed" }, true, [] (QdxWriter& writer)
    {
        writer.settings.storedPolyphony = 2;   // every further note steals
        writer.settings.delayOn = 1;
        writer.settings.delaySyncLeft = 3;
        writer.settings.chorusOn = 1;
        writer.settings.reverbOn = 1;
        writer.settings.filterType = 1;
        writer.settings.filterCutoff = 0.4f;
        writer.groups[1].record.active = 1;
        writer.groups[1].record.outputBus = 2;
    });

    CKLV processor;
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    ASSERT_TRUE (loadAndWait (processor, path));
    ASSERT_EQ (processor.engine.voiceList.size(), 2u);

    TempoPlayHead playHead;
    processor.setPlayHead (&playHead);
    FakeEditor hiddenEditor;
    hiddenEditor.visible = false;
    processor.setOpenEditor (&hiddenEditor);

    juce::AudioBuffer<float> buffer (32, 512);
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    auto busyMidi = [&]
    {
        juce::MidiBuffer midi;
        for (int i = 0; i < 16; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 2, 40 + i, (juce::uint8) (30 + 5 * i)), i * 20);
        for (int i = 0; i < 8; ++i)
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + 2 * i), 330 + i);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 340);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 341);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 30), 342);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 343);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 350);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 3000), 400);
        midi.addEvent (juce::MidiMessage (sysex, 6), 410);
        midi.addEvent (juce::MidiMessage::noteOn (1, 90, (juce::uint8) 100), -1);
        return midi;
    };

    // A first block settles whatever the framework sets up lazily.
    auto warmUp = busyMidi();
    processor.processBlock (buffer, warmUp);

    auto first = busyMidi();
    auto second = busyMidi();
    playHead.bpm = 133.0;
    {
        AllocationCounter counter;
        processor.processBlock (buffer, first);
        processor.processBlock (buffer, second);
        EXPECT_EQ (counter.count(), 0);
    }
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_GT (buffer.getMagnitude (4, 0, 512), 0.0f);

    processor.setOpenEditor (nullptr);
    processor.setPlayHead (nullptr);
}

} // namespace
} // namespace orvello::test
