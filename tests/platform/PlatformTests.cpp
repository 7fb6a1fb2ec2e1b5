/*
 * Exercises the platform layer with GoogleTest: semaphore, thread, mutex, clock, module path, file
 * mapping, file access and denormal mode. Each test builds its own objects, and the file tests
 * work in a temporary folder named after the process id, so that processes running at once do not
 * share one. Two things outlive a single object and are therefore compared with their state
 * beforehand or checked first: the count of live mappings and the calling thread's denormal mode.
 * Results from helper threads are read after join or through a future.
 */
#include "platform/Clock.h"
#include "platform/CountingSemaphore.h"
#include "platform/Denormals.h"
#include "platform/FileIO.h"
#include "platform/MappedFile.h"
#include "platform/ModulePath.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvello::platform;

TEST (CountingSemaphore, DropsReleasesBeyondTheMaximum)
{
    // Starts empty with room for three, so the fourth release is refused and leaves the count at
    // 3.
    CountingSemaphore semaphore (0, 3);
    EXPECT_TRUE (semaphore.release());
    EXPECT_TRUE (semaphore.release());
    EXPECT_TRUE (semaphore.release());
    EXPECT_FALSE (semaphore.release());
    EXPECT_EQ (semaphore.currentCount(), 3);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (semaphore.tryAcquire());
    EXPECT_FALSE (semaphore.tryAcquire());
    // Nobody releases, so the timed wait has to give up and report false.
    EXPECT_FALSE (semaphore.tryAcquireFor (1.0));
}

TEST (CountingSemaphore, DefaultMaximumIs999)
{
    CountingSemaphore semaphore;
    // The last 501 releases find the semaphore full and are dropped.
    for (int i = 0; i < 1500; ++i)
        semaphore.release();
    EXPECT_EQ (semaphore.currentCount(), 999);
}

TEST (CountingSemaphore, WakesAWaitingThread)
{
    CountingSemaphore semaphore;
    std::atomic<int> woken { 0 };
    Thread waiter;
    // Two acquires need two releases. Whether these come before or after the thread starts
    // waiting, they must be counted, or the join below would hang.
    ASSERT_TRUE (waiter.start ([&] { semaphore.acquire(); semaphore.acquire(); woken = 1; }));
    semaphore.release();
    semaphore.release();
    waiter.join();
    EXPECT_EQ (woken.load(), 1);
    EXPECT_EQ (semaphore.currentCount(), 0);
}

TEST (Thread, RunsOnceAndRefusesASecondStart)
{
    Mutex mutex;
    int counter = 0;
    Thread thread;
    EXPECT_FALSE (thread.isStarted());
    ASSERT_TRUE (thread.start ([&] {
        for (int i = 0; i < 1000; ++i)
        {
            ScopedLock lock (mutex);
            ++counter;
        }
    }));
    // The first thread may already have run to its end here; the start is refused all the same,
    // because it has not been joined.
    EXPECT_FALSE (thread.start ([] {}));
    for (int i = 0; i < 1000; ++i)
    {
        // Both threads increment the same plain int, so without the lock updates could be lost and
        // the sum fall short of 2000.
        ScopedLock lock (mutex);
        ++counter;
    }
    thread.join();
    EXPECT_EQ (counter, 2000);
    EXPECT_TRUE (thread.start ([] {})); // reusable after join
}

TEST (Mutex, TryLockFailsWhileHeldElsewhere)
{
    Mutex mutex;
    mutex.lock();
    // Starts as true, so the test fails unless the other thread really stores a failed try.
    bool taken = true;
    Thread other;
    ASSERT_TRUE (other.start ([&] { taken = mutex.tryLock(); }));
    // Joining before the unlock makes sure the try happened while the mutex was held.
    other.join();
    mutex.unlock();
    EXPECT_FALSE (taken);
    EXPECT_TRUE (mutex.tryLock());
    mutex.unlock();
}

TEST (Clock, NeverGoesBack)
{
    double previous = millisecondCounter();
    for (int i = 0; i < 10000; ++i)
    {
        const double now = millisecondCounter();
        // Equal readings are fine, as two calls can fall within one clock step. The assert stops
        // at the first step back instead of reporting thousands.
        ASSERT_GE (now, previous);
        previous = now;
    }
}

TEST (ModulePath, IsTheAbsolutePathOfThisBinary)
{
    // The engine is linked into the test executable itself.
    const auto path = ownModulePath();
    ASSERT_FALSE (path.empty());
    EXPECT_EQ (path.front(), '/');
    // The /proc link is resolved to the real file, so both sides name the executable itself.
    EXPECT_EQ (std::filesystem::path (path), std::filesystem::canonical ("/proc/self/exe"));
}

TEST (MappedFile, MapsRangesTheFileHoldsAndRefusesTheRest)
{
    const auto dir = std::filesystem::temp_directory_path() / ("orvello-mapped-" + std::to_string (getpid()));
    std::filesystem::create_directories (dir);
    const std::string path = (dir / "bytes.raw").string();
    std::vector<std::uint8_t> bytes (10000);
    // i * 7 alone repeats every 256 bytes and would hide a mapping that is off by a page. With i /
    // 256 added, byte 1 is 7 but byte 4097 is 23.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t> (i * 7 + i / 256);
    std::FILE* out = openFileUtf8 (path, "wb");
    ASSERT_NE (out, nullptr);
    std::fwrite (bytes.data(), 1, bytes.size(), out);
    std::fclose (out);

    std::FILE* in = openFileUtf8 (path, "rb");
    ASSERT_NE (in, nullptr);
    // The count is shared by the whole process, so the checks below compare with this starting
    // value, not with zero.
    const int mappingsBefore = MappedFile::mappingCount();

    struct Case { std::int64_t offset; std::uint64_t length; bool maps; };
    const Case cases[] = {
        { 0, 10000, true },
        { 4097, 3000, true },       // not on a page boundary
        { 9999, 1, true },
        { 9999, 2, false },         // one byte past the end
        { 10000, 1, false },
        { -1, 10, false },
        { 100, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.offset) + "+" + std::to_string (c.length));
        MappedFile mapped;
        ASSERT_EQ (mapped.map (in, c.offset, c.length), c.maps);
        EXPECT_EQ (mapped.isMapped(), c.maps);
        if (! c.maps)
            continue;
        EXPECT_EQ (mapped.size(), c.length);
        EXPECT_TRUE (std::equal (mapped.data(), mapped.data() + c.length, bytes.begin() + c.offset));

        // The bytes stay when the handle closes and the file goes: the mapping holds it.
        MappedFile moved (std::move (mapped));
        // A move hands the mapping over: the source is empty and the count rises by one, not two.
        // When moved goes out of scope, the count drops back.
        EXPECT_FALSE (mapped.isMapped());
        EXPECT_EQ (MappedFile::mappingCount(), mappingsBefore + 1);
        EXPECT_EQ (moved.data()[c.length - 1], bytes[(std::size_t) c.offset + c.length - 1]);
    }
    EXPECT_EQ (MappedFile::mappingCount(), mappingsBefore);

    MappedFile mapped;
    EXPECT_TRUE (mapped.map (in, 0, 16));
    std::fclose (in);
    std::filesystem::remove_all (dir);
    // Read after the handle was closed and the file deleted; the expected value is 15 * 7 = 105.
    EXPECT_EQ (mapped.data()[15], bytes[15]);

    // Only regular files: a device may change under the mapping.
    std::FILE* device = openFileUtf8 ("/dev/zero", "rb");
    ASSERT_NE (device, nullptr);
    // mapped still holds the 16 bytes from above. A refused map call leaves it unmapped and does
    // not keep the earlier range.
    EXPECT_FALSE (mapped.map (device, 0, 4096));
    EXPECT_FALSE (mapped.isMapped());
    std::fclose (device);
    EXPECT_FALSE (mapped.map (nullptr, 0, 16));
}

TEST (FileIO, OpensUtf8NamesAndReportsSizes)
{
    const auto dir = std::filesystem::temp_directory_path() / ("orvello-platform-" + std::to_string (getpid()));
    std::filesystem::create_directories (dir);
    // The name holds a space and UTF-8 sequences of two and three bytes.
    const std::string path = (dir / "Klavier \xC3\xBC\xE2\x99\xAA.wav").string();

    std::FILE* out = openFileUtf8 (path, "wb");
    ASSERT_NE (out, nullptr);
    std::fputs ("0123456789", out);
    EXPECT_EQ (fileSize (out), 10); // counts bytes still buffered
    std::fclose (out);

    std::FILE* in = openFileUtf8 (path, "rb");
    ASSERT_NE (in, nullptr);
    EXPECT_TRUE (seekFile (in, 7));
    // Asking for the size must not move the position: it is still 7 afterwards, and the next byte
    // read is '7', since each digit equals its offset.
    EXPECT_EQ (fileSize (in), 10);
    EXPECT_EQ (tellFile (in), 7);
    EXPECT_EQ (std::fgetc (in), '7');
    EXPECT_FALSE (seekFile (in, -1));
    std::fclose (in);

    EXPECT_EQ (openFileUtf8 ((dir / "missing.wav").string(), "rb"), nullptr);
    EXPECT_EQ (openFileUtf8 ("", "rb"), nullptr);
    std::filesystem::remove_all (dir);
}

// A FIFO's open for reading waits for a writer and a device never ends: only regular
// files are opened, and the open never waits.
TEST (FileIO, OpensOnlyRegularFilesForReading)
{
    const auto dir = std::filesystem::temp_directory_path() / ("orvello-regular-" + std::to_string (getpid()));
    std::filesystem::create_directories (dir);
    const std::string regular = (dir / "file.qdx").string(), fifo = (dir / "pipe.qdx").string();
    std::FILE* out = openFileUtf8 (regular, "wb");
    ASSERT_NE (out, nullptr);
    std::fputs ("QDX ", out);
    std::fclose (out);
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);

    // Two flags, because a path can fail to open without being something else: a missing file and
    // an empty path give false for both.
    struct Case
    {
        std::string path;
        bool opens, otherThanRegular;
    };
    const Case cases[] = {
        { regular, true, false },
        { fifo, false, true },
        { "/dev/zero", false, true },
        { dir.string(), false, true },
        { (dir / "missing.qdx").string(), false, false },
        { "", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // Opens on another thread, so that an open that blocks shows up as a timeout and not as a
        // hung test.
        auto opened = std::async (std::launch::async, [&c] { return openRegularFile (c.path); });
        const bool returned = opened.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
        EXPECT_TRUE (returned) << "the open waits for a writer";
        // Opening the FIFO for writing gives the stuck reader its writer; otherwise get() below
        // would wait forever.
        if (! returned)
            std::fclose (openFileUtf8 (fifo, "wb"));
        std::FILE* file = opened.get();
        EXPECT_EQ (file != nullptr, c.opens);
        EXPECT_EQ (isOtherThanRegularFile (c.path), c.otherThanRegular);
        if (file == nullptr)
            continue;
        // Reads block again, as stdio's do.
        char magic[4] {};
        // Four bytes and then the end of the file are exactly what was written to the regular file
        // above.
        EXPECT_EQ (std::fread (magic, 1, 4, file), 4u);
        EXPECT_EQ (std::fgetc (file), EOF);
        std::fclose (file);
    }
    std::filesystem::remove_all (dir);
}

namespace
{
    // Kept out of line so the multiplication happens at run time under the current mode.
    [[gnu::noinline]] float scaled (float value, float factor)
    {
        volatile float product = value * factor;
        return product;
    }
}

TEST (Denormals, ScopeFlushesAndRestores)
{
    // The smallest normal float: half of it can be held only as a denormal, so the product shows
    // whether flushing is on. volatile keeps the compiler from working it out in advance.
    const volatile float tiny = std::numeric_limits<float>::min();
    if (flushesDenormals())
        GTEST_SKIP() << "an earlier test left this thread flushing denormals";
    // Shows that the product is nonzero without flushing, so the zero inside the scope is the
    // scope's doing.
    ASSERT_NE (scaled (tiny, 0.5f), 0.0f);
    {
        ScopedDenormalFlush flush;
        EXPECT_TRUE (flushesDenormals());
        EXPECT_EQ (scaled (tiny, 0.5f), 0.0f);
        {
            // The inner scope ends at once and must put back the mode it found, which is flushing,
            // and not simply switch it off.
            ScopedDenormalFlush nested;
        }
        EXPECT_TRUE (flushesDenormals());
    }
    EXPECT_FALSE (flushesDenormals());
    EXPECT_NE (scaled (tiny, 0.5f), 0.0f);

    Thread other;
    bool flushedThere = false;
    // setFlushDenormals has no scope to undo it, so it runs on a thread of its own and the mode
    // ends with that thread.
    ASSERT_TRUE (other.start ([&] {
        setFlushDenormals();
        flushedThere = flushesDenormals() && scaled (tiny, 0.5f) == 0.0f;
    }));
    other.join();
    EXPECT_TRUE (flushedThere);
    EXPECT_FALSE (flushesDenormals()); // the mode belongs to each thread
}
