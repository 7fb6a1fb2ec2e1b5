#pragma once

#include "tools/cli/CommandLine.h"
#include "tools/formats/MidiFileEvents.h"
#include "tools/formats/WavFileWriter.h"

#include <filesystem>
#include <string>

class CKLV;
class CHeadlessInteraction;

namespace orvello::tools
{

/** The orvello-render command: a standard MIDI file through the plug-in's processor, rendered
    offline in host-sized blocks into a WAVE file, until the sound has ended or for a fixed tail. */
class RenderSession
{
public:
    RenderSession();

    /** Runs the command; the result is the process exit code (0 success, 1 failure, 2 usage). */
    int run (int argc, const char* const* argv);

private:
    struct Options
    {
        std::filesystem::path instrument, midi, output;
        int sampleRate = 44100;
        int blockSize = 512;
        double tailSeconds = 0.0;
        bool fixedTail = false;
        double gainDb = 0.0;
        int buses = 1;
        WavFileWriter::Format format = WavFileWriter::Format::float32;
        bool seeded = false;
        unsigned seed = 0;
        std::string stateFile, saveStateFile;
        bool quiet = false;
    };

    // Each step is false once fail() has reported why.
    bool readOptions();
    bool prepare (CKLV& processor);
    bool readState (std::size_t instrumentGroups, std::string& settingsBlock);
    bool load (CKLV& processor, CHeadlessInteraction& interaction, const std::string& settingsBlock);
    bool applyParameters (CKLV& processor);
    bool listParameters();
    bool render (CKLV& processor);
    bool saveState (CKLV& processor);
    bool fail (const std::string& message);

    CommandLine commandLine;
    Options options;
    MidiFileEvents events;
    WavFileWriter writer;
    double loadSeconds = 0.0;
};

} // namespace orvello::tools
