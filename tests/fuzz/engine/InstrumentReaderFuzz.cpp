#include "tests/fuzz/FuzzTargets.h"

#include "engine/MInstrument.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvello::fuzz
{
namespace
{
// A folder holding the input as an instrument file beside a real sample, so zones that
// reference "s.wav" open a WAVE file while embedded zones read from the input itself.
class InstrumentScratch
{
public:
    InstrumentScratch()
    {
        // /dev/shm is held in memory on Linux, so rewriting the file for every input need not
        // reach a disk.
        const auto base = std::filesystem::exists ("/dev/shm") ? std::filesystem::path ("/dev/shm")
                                                                : std::filesystem::temp_directory_path();
        // The process id keeps fuzzers that run side by side out of each other's folders.
        folder = base / ("orvello-fuzz-" + std::to_string (getpid()));
        std::filesystem::create_directories (folder);
        instrument = (folder / "fuzz.qdx").string();
        writeSample ((folder / "s.wav").string());
    }

    ~InstrumentScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    bool write (const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* file = std::fopen (instrument.c_str(), "wb");
        if (file == nullptr)
            return false;
        // An empty input skips fwrite and still counts as written: opening with "wb" has already
        // cut the file to zero bytes.
        const bool written = size == 0 || std::fwrite (data, 1, size, file) == size;
        // fclose comes first in the test so that the file is closed after a short write too; its
        // own failure also makes the result false.
        return std::fclose (file) == 0 && written;
    }

    std::string instrument;

private:
    static void writeSample (const std::string& path)
    {
        // The sizes are constants that must match the samples below: 8 samples of 2 bytes give 16
        // data bytes, hence 36 + 16 and the final 16.
        const std::uint8_t header[] = { 'R', 'I', 'F', 'F', 36 + 16, 0, 0, 0, 'W', 'A', 'V', 'E',
                                        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0,
                                        0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 16, 0, 0, 0 };
        const std::int16_t samples[8] = { 0, 1000, 2000, 3000, -3000, -2000, -1000, 0 };
        if (std::FILE* file = std::fopen (path.c_str(), "wb"))
        {
            std::fwrite (header, 1, sizeof (header), file);
            std::fwrite (samples, sizeof (samples[0]), 8, file);
            std::fclose (file);
        }
    }

    std::filesystem::path folder;
};

// The missing-sample protocol is part of the read: answer with a path that does not open.
class MissingSampleDelegate final : public QDXDelegate
{
public:
    bool loadProgress (float, const std::string&, const std::string&) override { return true; }
    void groupsChanged() override {}
    void locateSampleFolder (const std::string&, char (&answer)[512]) override
    {
        asked = true;
        std::snprintf (answer, sizeof (answer), "%s", "/nonexistent/missing.wav");
    }

    bool asked = false;
    void settingsChanged() override {}
};
} // namespace

int instrumentReader (const std::uint8_t* data, std::size_t size)
{
    static InstrumentScratch scratch;
    static MissingSampleDelegate delegate;
    static auto engine = [] {
        auto created = std::make_unique<MInstrument>();
        created->delegate = &delegate;
        return created;
    }();

    if (! scratch.write (data, size))
        return 0;

    std::string text;
    MInstrument::readInstrumentHeader (scratch.instrument, true, text);
    MInstrument::readInstrumentHeader (scratch.instrument, false, text);

    // The records a request reads ahead of the load: the two walks of a file they accept agree.
    InstrumentSettings settings {};
    std::vector<GroupRecord> groups;
    const bool recordsRead = MInstrument::readInstrumentRecords (scratch.instrument, settings, groups);

    delegate.asked = false;
    const bool fullyRead = engine->readInstrumentFile (scratch.instrument);
    if (recordsRead)
    {
        if (! fullyRead || (int) groups.size() != engine->groupCount())
            __builtin_trap();
        // Samples stored in the file are found in no folder: nobody is asked for them.
        const bool embedded = data[8] != 0;
        if (embedded && delegate.asked)
            __builtin_trap();
        for (size_t i = 0; i < groups.size(); ++i)
            if (std::memcmp (&groups[i].volumeDb, &engine->groups[i]->volumeDb, sizeof (float)) != 0)
                __builtin_trap();
    }

    if (fullyRead)
    {
        // What was read must also play: a few notes over a short render.
        constexpr int frames = 32;
        std::vector<float> channels (2 * frames);
        float* outputs[2] = { channels.data(), channels.data() + frames };
        for (int note : { 0, 60, 127 })
            engine->postEvent (0x90, 0, note, 100, 0);
        for (int block = 0; block < 3; ++block)
            engine->render (outputs, 2, frames);
        engine->postEvent (0xB0, 0, 123, 0, 0);
        engine->render (outputs, 2, frames);
    }
    return 0;
}
} // namespace orvello::fuzz
