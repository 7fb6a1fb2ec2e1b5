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
    offline in host-sized blocks into a WAVE file. */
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
        double tailSeconds = 2.0;
        int buses = 1;
        WavFileWriter::Format format = WavFileWriter::Format::float32;
        bool seeded = false;
        unsigned seed = 0;
        std::string stateFile, saveStateFile;
        bool quiet = false;
    };

    bool readOptions();
    bool prepare (CKLV& processor);
    bool load (CKLV& processor, CHeadlessInteraction& interaction);
    bool applyParameters (CKLV& processor);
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
