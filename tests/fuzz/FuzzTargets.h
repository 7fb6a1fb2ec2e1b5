#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Fuzz entry points. The libFuzzer drivers call them with generated inputs; the normal test
// suite replays the checked-in corpora through the same functions.
namespace orvello::fuzz
{
int wavReader (const std::uint8_t* data, std::size_t size);
int instrumentReader (const std::uint8_t* data, std::size_t size);
int processorState (const std::uint8_t* data, std::size_t size);
int midiIntake (const std::uint8_t* data, std::size_t size);
int midiFile (const std::uint8_t* data, std::size_t size);
int instrumentJson (const std::uint8_t* data, std::size_t size);
/** Parses the input as an SFZ file beside a tiny sample and an includable file, and imports it. */
int sfzImport (const std::uint8_t* data, std::size_t size);
/** Imports a folder that holds the input as one WAVE file beside the tiny sample. */
int waveFolderImport (const std::uint8_t* data, std::size_t size);
int layoutReader (const std::uint8_t* data, std::size_t size);
/** Builds and paints a player panel from the layout; JUCE's GUI side must be running. */
int layoutPanel (const std::uint8_t* data, std::size_t size);

/** Writes saved states of the processor target's fixture (one file each) into folder.
    False when a file cannot be written. */
bool writeProcessorStateSeeds (const std::string& folder);

/** A file that holds exactly the given bytes, rewritten in place for every input so a run
    costs no file creation. */
class ScratchFile
{
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile (const ScratchFile&) = delete;
    ScratchFile& operator= (const ScratchFile&) = delete;

    /** Replaces the contents. False when the file cannot be written. */
    bool write (const std::uint8_t* data, std::size_t size);
    const std::string& path() const { return filePath; }

private:
    int descriptor = -1;
    std::string filePath;
};
} // namespace orvello::fuzz
