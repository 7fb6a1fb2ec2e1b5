#include "tools/formats/MidiFileEvents.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace orvello::tools
{

bool MidiFileEvents::read (const std::filesystem::path& file)
{
    timed.clear();
    juce::File source (juce::String::fromUTF8 (std::filesystem::absolute (file).string().c_str()));
    juce::FileInputStream stream (source);
    if (! stream.openedOk())
    {
        error = "cannot read " + file.string();
        return false;
    }
    juce::MidiFile midi;
    int format = 0;
    if (! midi.readFrom (stream, true, &format))
    {
        error = file.string() + " is not a standard MIDI file";
        return false;
    }
    if (format > 1)
    {
        error = file.string() + ": MIDI file format " + std::to_string (format) + " is not supported (only 0 and 1)";
        return false;
    }
    // Tempo events of every track apply to all of them, so the whole file is converted at once.
    midi.convertTimestampTicksToSeconds();
    for (int track = 0; track < midi.getNumTracks(); ++track)
    {
        for (const auto* holder : *midi.getTrack (track))
        {
            const auto& message = holder->message;
            const int size = message.getRawDataSize();
            const auto* data = message.getRawData();
            if (size < 1 || size > 3 || data[0] < 0x80 || data[0] >= 0xF0)
                continue;
            TimedMidiMessage entry;
            entry.seconds = message.getTimeStamp();
            entry.size = size;
            std::copy (data, data + size, entry.bytes);
            timed.push_back (entry);
        }
    }
    // Stable: messages at the same time keep their order within a track, tracks in file order.
    std::stable_sort (timed.begin(), timed.end(),
                      [] (const TimedMidiMessage& a, const TimedMidiMessage& b) { return a.seconds < b.seconds; });
    return true;
}

} // namespace orvello::tools
