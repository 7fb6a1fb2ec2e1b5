// Counts heap allocations made by the rendering thread while a busy block renders.
// operator new is replaced in this test binary; malloc, calloc and realloc are
// interposed as well where glibc lets us reach its own implementation (not under
// the sanitizers, which intercept them themselves).

#include "tests/engine/EngineTestSupport.h"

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
    AllocationCounter() { allocationsSeen = 0; countingThisThread = true; }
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

// The replacements above allocate with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#pragma GCC diagnostic pop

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
class AllocationTest : public EngineTest
{
};

TEST_F (AllocationTest, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto* block = new std::vector<int> (100);
    delete block;
    EXPECT_GE (counter.count(), 2);
}

TEST_F (AllocationTest, BusyBlockRendersWithoutAllocating)
{
    engine.settings.polyphony = 4;
    engine.rebuildVoices();
    auto* group = freshInstrument();
    group->outputBus = 1;
    group->selection = 1;
    addConstantZone (group, 8000, 44100, 0, 127, [] (MZone& z) { z.chokeGroup = 2; });
    addConstantZone (group, 9000);
    auto* stack = engine.addGroup ("Stack");
    engine.activateGroup (stack);
    addConstantZone (stack, 7000, 44100, 0, 127, [] (MZone& z) { z.playMode = 2; z.loopStart = 100; z.loopEnd = 900; });
    auto* release = engine.addGroup ("Release");
    engine.activateGroup (release);
    release->releaseTrigger = 1;
    release->releaseTriggerDecay = 500.0f;
    addConstantZone (release, 5000);

    engine.settings.filterType = 1;
    engine.settings.filterCutoff = 0.5f;
    engine.settings.lfoDestination = 3;
    engine.settings.lfoDepth = 0.5f;
    engine.settings.distortionOn = engine.settings.delayOn = engine.settings.chorusOn = 1;
    engine.settings.reverbOn = engine.settings.convolutionOn = 1;
    engine.applySettings();

    for (int i = 0; i < 24; ++i)
        noteOn (40 + i, 20 + 4 * i, i * 10);
    for (int i = 0; i < 12; ++i)
        noteOff (40 + i, 250 + i * 5);
    const int controllers[][2] = { { 1, 64 }, { 7, 100 }, { 10, 30 }, { 11, 90 }, { 64, 127 }, { 72, 40 },
                                   { 73, 70 }, { 74, 90 }, { 75, 50 }, { 76, 80 }, { 91, 20 }, { 64, 0 },
                                   { 20, 5 }, { 123, 0 }, { 121, 0 } };
    int position = 300;
    for (const auto& c : controllers)
        controller (c[0], c[1], position += 3);
    send (0xE0, 0, 100, 350);
    send (0xE0, 0, 20, 400);
    send (0xC0, 3, 0, 410);
    send (0xA0, 60, 90, 420);
    for (int i = 0; i < 6; ++i)
        noteOn (70 + i, 100, 430 + i);

    std::vector<std::vector<float>> channels (4, std::vector<float> (512));
    float* pointers[] = { channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data() };

    {
        AllocationCounter counter;
        engine.render (pointers, 4, 512);
        engine.render (pointers, 4, 512);   // the posted controller resets are handled here
        EXPECT_EQ (counter.count(), 0);
    }
    EXPECT_TRUE (engine.incomingEvents.empty());
}
} // namespace orvello::test
