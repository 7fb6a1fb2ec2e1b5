// Writes the instrument seed inputs for the reader's fuzzer: referenced and embedded samples,
// 16-bit and float storage, shared sample paths, streaming on and off.
//   orvello_fuzz_make_seeds OUTPUT_FOLDER

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
// Writes eight mono 16-bit frames. The header's sizes are constants: another sample count needs a
// new data size (now 8 * 2 = 16) and a new 36 + 16.
void writeSample (const std::filesystem::path& path)
{
    const unsigned char header[] = { 'R', 'I', 'F', 'F', 36 + 16, 0, 0, 0, 'W', 'A', 'V', 'E',
                                     'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0,
                                     0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 16, 0, 0, 0 };
    const short samples[8] = { 0, 1000, 2000, 3000, -3000, -2000, -1000, 0 };
    if (std::FILE* file = std::fopen (path.c_str(), "wb"))
    {
        std::fwrite (header, 1, sizeof (header), file);
        std::fwrite (samples, sizeof (samples[0]), 8, file);
        std::fclose (file);
    }
}

// Describes an instrument of two groups with three zones each and leaves the writing to the
// caller. The flags change only how samples are stored and streamed; groups and zones are the same
// in every seed.
QdxWriter makeInstrument (bool embed, bool sixteenBit, bool streaming)
{
    MInstrument defaults;
    QdxWriter writer;
    writer.name = "Seed";
    writer.vendor = "Orvello";
    writer.settings = defaults.settings;
    writer.settings.storedStreamAs16Bit = sixteenBit ? 1 : 0;
    writer.settings.storedStreaming = streaming ? 1 : 0;
    writer.settings.storedStreamBufferFrames = 64;
    writer.settings.storedPolyphony = 4;
    writer.layoutXml = "<player/>";
    writer.embedSamples = embed;

    for (int g = 0; g < 2; ++g)
    {
        QdxWriter::Group group;
        group.name = "Group " + std::to_string (g);
        group.record.keyHigh = 127;
        group.record.velocityHigh = 127;
        group.record.attackScale = group.record.decayScale = group.record.sustainScale = group.record.releaseScale = 1.0f;
        group.record.active = 1;
        group.record.selection = g;
        for (int z = 0; z < 3; ++z)
        {
            QdxWriter::Zone zone;
            zone.samplePath = z == 2 ? "S.wav" : "s.wav"; // same text shares a block; case differs
            zone.record.rootKey = 60;
            // Gives the key ranges 0..50, 40..90 and 80..130: neighbours overlap by eleven keys,
            // and the last range runs past 127, the highest MIDI note.
            zone.record.keyLow = z * 40;
            zone.record.keyHigh = z * 40 + 50;
            zone.record.velocityHigh = 127;
            // The last index of the eight frames, not their count; the loop from 2 to 6 lies
            // inside it.
            zone.record.endFrame = 7;
            zone.record.loopStart = 2;
            zone.record.loopEnd = 6;
            // Only the middle zone gets play mode 2 and, below, a loop crossfade, so each group
            // mixes both kinds.
            zone.record.playMode = z == 1 ? 2 : 0;
            zone.record.release = 10.0f;
            zone.record.loopCrossfade = z == 1 ? 1 : 0;
            group.zones.push_back (zone);
        }
        writer.groups.push_back (group);
    }
    return writer;
}
} // namespace

// Exits with 2 on a wrong argument count, 1 when a seed cannot be written and 0 when all four are
// there.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out (argv[1]);
    std::filesystem::create_directories (out);
    // The zones name their samples without a folder, so both files lie beside the seeds while
    // those are written. Where the file system ignores case, the second call just rewrites the
    // first file with the same bytes.
    writeSample (out / "s.wav");
    writeSample (out / "S.wav");

    struct Seed { const char* name; bool embed, sixteenBit, streaming; };
    // The flags follow the struct's order: embed, sixteenBit, streaming. Each one occurs both on
    // and off, though not in every combination.
    const Seed seeds[] = { { "referenced-memory.qdx", false, true, false },
                           { "referenced-streaming.qdx", false, true, true },
                           { "embedded-16bit.qdx", true, true, false },
                           { "embedded-float-streaming.qdx", true, false, true } };
    for (const auto& seed : seeds)
        if (! makeInstrument (seed.embed, seed.sixteenBit, seed.streaming).write ((out / seed.name).string()))
        {
            std::fprintf (stderr, "cannot write %s\n", seed.name);
            return 1;
        }

    // The output folder is left without the helper samples. For the referenced seeds, the
    // instrument fuzz target puts an s.wav of its own beside each input, but no S.wav.
    std::filesystem::remove (out / "s.wav");
    std::filesystem::remove (out / "S.wav");
    return 0;
}
