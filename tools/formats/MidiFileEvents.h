#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools
{

/** A message of a standard MIDI file as a host would send it, at its time in seconds. */
struct TimedMidiMessage
{
    double seconds = 0.0;
    std::uint8_t bytes[3] {};
    int size = 0;
};

/** The events of a standard MIDI file (format 0 or 1) as they stand: every channel message and
    every system exclusive message of at most three bytes, nothing added or reordered beyond the
    merge of the tracks by time (at equal times, earlier tracks first and each track in its own
    order). Times follow the tempo map of all tracks, or the SMPTE time base, where -29 means
    29.97 frames per second. Meta events and longer system exclusive messages are left out. */
class MidiFileEvents
{
public:
    /** False (with errorMessage()) when the file cannot be read or is no standard MIDI file. */
    bool read (const std::filesystem::path& file);

    /** The same from bytes in memory; name starts the error messages. A file cut short is an
        error naming the byte where it ends. */
    bool parse (const std::uint8_t* data, std::size_t size, const std::string& name);

    const std::vector<TimedMidiMessage>& messages() const { return timed; }

    /** Time of the last message; 0 when there is none. */
    double lastMessageSeconds() const { return timed.empty() ? 0.0 : timed.back().seconds; }

    const std::string& errorMessage() const { return error; }

private:
    bool fail (const std::string& message);

    std::vector<TimedMidiMessage> timed;
    std::string error;
};

} // namespace orvello::tools
