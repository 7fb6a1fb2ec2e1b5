#include "tests/fuzz/FuzzTargets.h"

#include "platform/FileIO.h"
#include "sources/MEmbeddedSoundFile.h"
#include "sources/MWaveFile.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace orvello::fuzz
{
namespace
{
// Reads through every path a zone uses: whole in 16-bit and float, after seeks inside and
// past the end, after close and reopen.
void readEverything (MSoundFile& sound)
{
    const auto channels = std::uint64_t (std::max (1, sound.channelCount()));
    const auto frames = std::min<std::uint64_t> (sound.frameCount(), 1u << 16);
    std::vector<std::int16_t> shorts ((frames + 1) * channels);
    std::vector<float> floats ((frames + 1) * channels);

    sound.seek (0);
    sound.readInt16 (shorts.data(), frames);
    sound.seek (frames / 2);
    sound.readFloat (floats.data(), frames);
    sound.seek (sound.frameCount());
    sound.readFloat (floats.data(), 1);
    sound.seek (~std::uint64_t (0));
    sound.readInt16 (shorts.data(), 1);
    (void) sound.hasLoop();
    (void) sound.loopStart();
    (void) sound.loopEnd();
    (void) sound.rootKey();
    (void) sound.getFileName();
}
} // namespace

int wavReader (const std::uint8_t* data, std::size_t size)
{
    static ScratchFile scratch;
    if (! scratch.write (data, size))
        return 0;

    MWaveFile wave;
    if (wave.open (scratch.path(), nullptr, 0))
    {
        readEverything (wave);
        wave.close();
        wave.reopen();
        if (wave.isOpen())
            readEverything (wave);
    }

    // The same bytes as an embedded block at the start of an instrument file.
    if (std::FILE* file = orvello::platform::openFileUtf8 (scratch.path(), "rb"))
    {
        MEmbeddedSoundFile embedded;
        if (embedded.open ("fuzz.wav", file, 0))
            readEverything (embedded);
        std::fclose (file);
    }
    return 0;
}
} // namespace orvello::fuzz
