#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools
{

/** A channel message of a standard MIDI file, at its time in seconds (tempo map applied). */
struct TimedMidiMessage
{
    double seconds = 0.0;
    std::uint8_t bytes[3] {};
    int size = 0;
};

/** The channel messages of a standard MIDI file (format 0 or 1) in time order. Meta events and
    system exclusive messages are the file's structure, not what a host would send, and are left
    out. */
class MidiFileEvents
{
public:
    /** False (with errorMessage()) when the file cannot be read or is no standard MIDI file. */
    bool read (const std::filesystem::path& file);

    const std::vector<TimedMidiMessage>& messages() const { return timed; }

    /** Time of the last channel message; 0 when there is none. */
    double lastMessageSeconds() const { return timed.empty() ? 0.0 : timed.back().seconds; }

    const std::string& errorMessage() const { return error; }

private:
    std::vector<TimedMidiMessage> timed;
    std::string error;
};

} // namespace orvello::tools
