#pragma once

#include "engine/QdxWriter.h"
#include "tools/demo/SynthesizedSound.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace orvello::tools
{

/** Our own demo: an electric-piano-like tone synthesised here, one zone per minor third from C2
    to C7 in two velocity layers, each with a seamless sustain loop, and a release-trigger group
    that adds a soft key-off thump. Samples are embedded, so the instrument is one file. */
class DemoInstrument
{
public:
    DemoInstrument();

    /** Writes the instrument file. True on success. */
    bool write (const std::filesystem::path& file);

    static constexpr int sampleRate = 44100;
    static constexpr int lowestRoot = 36;
    static constexpr int highestRoot = 96;
    static constexpr int layerSplitVelocity = 80;

private:
    std::vector<std::unique_ptr<SynthesizedSound>> sounds;
    QdxWriter instrument;
};

/** The demo song: five bars of chords with a melody on channel 1, slowing down for the last two. */
class DemoSong
{
public:
    /** Writes a format-1 standard MIDI file. True on success. */
    static bool write (const std::filesystem::path& file);
};

} // namespace orvello::tools
