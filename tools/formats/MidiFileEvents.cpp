/*
 * Turns the bytes of a standard MIDI file into one list of short messages with times in seconds.
 * read loads the file and hands it to parse, which checks the header, walks the chunks and gives
 * each track to a TrackReader. The readers append to two vectors shared by all tracks, messages
 * and tempo changes, both still stamped in ticks. Ticks become seconds only after the last track
 * is read and both vectors are sorted, because a tempo change in one track also sets the timing of
 * the others. A failure leaves an error text and no messages.
 */
#include "tools/formats/MidiFileEvents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orvello::tools
{
namespace
{
// A message whose seconds stay unset until parse knows the tempo changes of all tracks; tick
// counts from the start of the track.
struct TickedMessage
{
    std::uint64_t tick = 0;
    TimedMidiMessage message;
};

// The defaults double as the tempo in force before the first change: 500000 microseconds per beat,
// or 120 beats per minute, from tick 0.
struct TempoChange
{
    std::uint64_t tick = 0;
    std::uint32_t microsecondsPerBeat = 500000;
};

// Reads up to four bytes, most significant first; the caller must have checked that they exist.
// The bytes 07 A1 20 give 500000.
std::uint32_t bigEndian (const std::uint8_t* at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | at[i];
    return value;
}

// Holds for channel messages only, so the status must be below 0xF0: 0xC0 and 0xD0 carry one data
// byte, the others two.
int dataBytesOf (std::uint8_t status) { return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2; }

/** Reads the events of one track chunk; the error, when there is one, names the byte. */
class TrackReader
{
public:
    TrackReader (const std::uint8_t* fileData, std::size_t begin, std::size_t end, int trackNumber)
        : data (fileData), position (begin), trackEnd (end), track (trackNumber)
    {
    }

    /** Events after an end-of-track meta event inside the chunk count too (some writers put
        note-offs there); when what follows it cannot be read, all of that is dropped instead. */
    bool read (std::vector<TickedMessage>& messages, std::vector<TempoChange>& tempos, std::string& error)
    {
        // The vectors already hold the events of earlier tracks, so the marks taken at the
        // end-of-track event are absolute sizes. Cutting back to them drops just what this track
        // added after that event.
        if (readEvents (messages, tempos, error))
            return true;
        if (! ended)
            return false;
        messages.resize (messagesAtEnd);
        tempos.resize (temposAtEnd);
        error.clear();
        return true;
    }

private:
    // Appends events until the chunk is used up. On failure the events read so far stay in the
    // vectors, and read decides whether to keep them.
    bool readEvents (std::vector<TickedMessage>& messages, std::vector<TempoChange>& tempos, std::string& error)
    {
        std::uint64_t tick = 0;
        std::uint8_t runningStatus = 0;
        while (position < trackEnd)
        {
            std::uint32_t delta = 0;
            if (! variableLength (delta, error))
                return false;
            // Each delta counts from the previous event, including events that are not kept, so it
            // has to be added before the event is looked at.
            tick += delta;
            const std::size_t eventStart = position;
            if (! need (1, eventStart, error))
                return false;
            std::uint8_t status = data[position];
            // A byte below 0x80 is already the first data byte under running status. The position
            // stays on it so that the data loop below reads it again: after 90 3C 40, the bytes 3E
            // 40 make a second message 90 3E 40.
            if (status >= 0x80)
                ++position;
            else if (runningStatus == 0)
                return fail (error, "data byte " + hex (status) + " at byte " + std::to_string (position) + " without a status before it");
            else
                status = runningStatus;

            if (status < 0xF0)
            {
                // Only channel messages set the running status; system exclusive and meta events
                // leave it as it was.
                runningStatus = status;
                const int count = dataBytesOf (status);
                if (! need (static_cast<std::size_t> (count), eventStart, error))
                    return false;
                TickedMessage entry { tick, {} };
                entry.message.bytes[0] = status;
                for (int i = 0; i < count; ++i)
                {
                    const std::uint8_t byte = data[position + static_cast<std::size_t> (i)];
                    // Without this check a missing data byte would swallow the status of the next
                    // event and shift everything after it.
                    if (byte >= 0x80)
                        return fail (error, "status byte " + hex (byte) + " at byte " + std::to_string (position + static_cast<std::size_t> (i))
                                                + " where a data byte belongs");
                    entry.message.bytes[1 + i] = byte;
                }
                entry.message.size = 1 + count;
                position += static_cast<std::size_t> (count);
                messages.push_back (entry);
            }
            else if (status == 0xF0 || status == 0xF7)
            {
                std::uint32_t length = 0;
                if (! variableLength (length, error) || ! need (length, eventStart, error))
                    return false;
                // A whole message F0 ... of at most three bytes; F7 packets continue or escape.
                if (status == 0xF0 && length <= 2)
                {
                    TickedMessage entry { tick, {} };
                    entry.message.bytes[0] = 0xF0;
                    // The length test above keeps this within the three-byte array: F0 plus at
                    // most two bytes. The length in the file does not count the F0 itself.
                    std::copy (data + position, data + position + length, entry.message.bytes + 1);
                    entry.message.size = 1 + static_cast<int> (length);
                    messages.push_back (entry);
                }
                // Skips the payload whether or not it was kept, so that the next delta is read
                // from the right place.
                position += length;
            }
            else if (status == 0xFF)
            {
                if (! need (1, eventStart, error))
                    return false;
                const std::uint8_t type = data[position++];
                std::uint32_t length = 0;
                if (! variableLength (length, error) || ! need (length, eventStart, error))
                    return false;
                // Three bytes of microseconds per beat. A tempo of zero would stop the clock for
                // all later ticks, so it is ignored and the earlier tempo goes on.
                if (type == 0x51 && length == 3)
                {
                    const auto tempo = bigEndian (data + position, 3);
                    if (tempo > 0)
                        tempos.push_back ({ tick, tempo });
                }
                position += length;
                // Only the first end-of-track event sets the marks. The loop then goes on to the
                // end of the chunk, and the marks matter only if a later event fails.
                if (type == 0x2F && ! ended)
                {
                    ended = true;
                    messagesAtEnd = messages.size();
                    temposAtEnd = tempos.size();
                }
            }
            else
                return fail (error, "status byte " + hex (status) + " at byte " + std::to_string (eventStart) + " is no event of a MIDI file");
        }
        return true;
    }

    static std::string hex (std::uint8_t byte)
    {
        const char* const digits = "0123456789ABCDEF";
        return std::string ("0x") + digits[byte >> 4] + digits[byte & 15];
    }

    // Returns false so that a caller can report and leave in one statement.
    bool fail (std::string& error, const std::string& what) const
    {
        error = "track " + std::to_string (track) + ": " + what;
        return false;
    }

    // Compares with the bytes that remain instead of adding to position, so a huge length cannot
    // wrap round. This relies on position never passing trackEnd, which holds because it moves
    // only over bytes checked here.
    bool need (std::size_t bytes, std::size_t eventStart, std::string& error) const
    {
        if (bytes <= trackEnd - position)
            return true;
        return fail (error, "the event at byte " + std::to_string (eventStart) + " runs past the end of the track at byte "
                                + std::to_string (trackEnd));
    }

    // Seven bits per byte, highest group first, with the top bit set on all but the last byte: 81
    // 48 gives 1 * 128 + 72 = 200. Four bytes hold at most 28 bits, so the value cannot overflow.
    bool variableLength (std::uint32_t& value, std::string& error)
    {
        const std::size_t start = position;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (! need (1, start, error))
                return false;
            const std::uint8_t byte = data[position++];
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80) == 0)
                return true;
        }
        return fail (error, "the number at byte " + std::to_string (start) + " is longer than four bytes");
    }

    const std::uint8_t* data;
    // Both are offsets into the whole file, not into the track, so the bytes named in errors can
    // be looked up in the file directly.
    std::size_t position, trackEnd;
    int track;
    bool ended = false;
    std::size_t messagesAtEnd = 0, temposAtEnd = 0;
};
} // namespace

// Clears the messages so that a failed call never leaves a partial list behind.
bool MidiFileEvents::fail (const std::string& message)
{
    error = message;
    timed.clear();
    return false;
}

bool MidiFileEvents::read (const std::filesystem::path& file)
{
    std::ifstream stream (file, std::ios::binary);
    if (! stream)
        return fail ("cannot read " + file.string() + ": " + std::strerror (errno));
    const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return fail ("cannot read " + file.string() + ": " + std::strerror (errno));
    return parse (bytes.data(), bytes.size(), file.string());
}

bool MidiFileEvents::parse (const std::uint8_t* data, std::size_t size, const std::string& name)
{
    // Drops the results of an earlier call, so one object can parse several files in turn.
    timed.clear();
    error.clear();
    const auto cutShort = [&] (const std::string& where)
    { return fail (name + " is cut short: it ends at byte " + std::to_string (size) + " " + where); };
    // The size is tested first because memcmp would otherwise read past the end of a very short or
    // empty file.
    if (size < 4 || std::memcmp (data, "MThd", 4) != 0)
        return fail (name + " is not a standard MIDI file");
    if (size < 14)
        return cutShort ("inside the header");
    const auto headerLength = bigEndian (data + 4, 4);
    if (headerLength < 6)
        return fail (name + " is not a standard MIDI file (header of " + std::to_string (headerLength) + " bytes)");
    // size is at least 14 here, so the subtraction cannot wrap. Headers longer than six bytes are
    // accepted and their extra bytes skipped.
    if (headerLength > size - 8)
        return cutShort ("inside the header");
    const auto format = bigEndian (data + 8, 2);
    const auto trackCount = bigEndian (data + 10, 2);
    const auto division = bigEndian (data + 12, 2);
    if (format > 1)
        return fail (name + ": MIDI file format " + std::to_string (format) + " is not supported (only 0 and 1)");

    // Seconds per tick without tempo (SMPTE) or per tick and microsecond of beat (metrical).
    double smpteSecondsPerTick = 0.0;
    // The top bit chooses the time base: set means frames per second and ticks per frame, clear
    // means ticks per beat.
    const bool smpte = (division & 0x8000) != 0;
    if (smpte)
    {
        // The high byte is a negative frame rate in two's complement. For E7 28 it is -25, so 25
        // frames of 40 ticks make a tick of 1/1000 second.
        const int framesPerSecond = -static_cast<int> (static_cast<std::int8_t> (division >> 8));
        const int ticksPerFrame = static_cast<int> (division & 0xFF);
        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) || ticksPerFrame == 0)
            return fail (name + ": unknown SMPTE time base " + std::to_string (-framesPerSecond) + " frames, "
                         + std::to_string (ticksPerFrame) + " ticks");
        const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0 : framesPerSecond;
        smpteSecondsPerTick = 1.0 / (rate * ticksPerFrame);
    }
    else if (division == 0)
        return fail (name + ": zero ticks per beat");

    std::vector<TickedMessage> messages;
    std::vector<TempoChange> tempos;
    std::size_t position = 8 + headerLength;
    // The counter advances only on MTrk chunks. Other chunks are stepped over without using up one
    // of the announced tracks, and bytes after the last announced track are not looked at.
    for (std::uint32_t track = 1; track <= trackCount;)
    {
        // position never exceeds size, since each chunk length is checked before it is added, so
        // this subtraction cannot wrap.
        if (size - position < 8)
            return cutShort ("before track " + std::to_string (track) + " of " + std::to_string (trackCount));
        const auto length = bigEndian (data + position + 4, 4);
        const bool isTrack = std::memcmp (data + position, "MTrk", 4) == 0;
        position += 8;
        if (length > size - position)
            return cutShort (isTrack ? "inside track " + std::to_string (track) + ", which claims "
                                           + std::to_string (length) + " bytes from byte " + std::to_string (position)
                                     : "inside a chunk that claims " + std::to_string (length) + " bytes from byte "
                                           + std::to_string (position));
        if (isTrack)
        {
            TrackReader reader (data, position, position + length, static_cast<int> (track));
            std::string trackError;
            if (! reader.read (messages, tempos, trackError))
                return fail (name + ": " + trackError);
            ++track;
        }
        position += length;
    }

    // Tracks in file order, each in its own order: a stable sort by tick keeps both.
    std::stable_sort (messages.begin(), messages.end(), [] (const TickedMessage& a, const TickedMessage& b) { return a.tick < b.tick; });
    std::stable_sort (tempos.begin(), tempos.end(), [] (const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });

    timed.reserve (messages.size());
    // current is the tempo in force and currentSeconds the time at which it began. Both only move
    // forward, which is why messages and tempos must be sorted by tick first.
    TempoChange current;
    double currentSeconds = 0.0;
    std::size_t nextTempo = 0;
    for (const auto& entry : messages)
    {
        auto message = entry.message;
        if (smpte)
            message.seconds = static_cast<double> (entry.tick) * smpteSecondsPerTick;
        else
        {
            // Closes each tempo stretch that ends at or before this message. With 480 ticks per
            // beat, the default tempo and a change to 250000 at tick 480, a message at tick 960
            // falls at 0.5 + 0.25 = 0.75 seconds. Of several changes at one tick the last wins, as
            // the others span zero ticks.
            for (; nextTempo < tempos.size() && tempos[nextTempo].tick <= entry.tick; ++nextTempo)
            {
                currentSeconds += static_cast<double> (tempos[nextTempo].tick - current.tick) * current.microsecondsPerBeat
                                / (1.0e6 * division);
                current = tempos[nextTempo];
            }
            message.seconds = currentSeconds + static_cast<double> (entry.tick - current.tick) * current.microsecondsPerBeat / (1.0e6 * division);
        }
        timed.push_back (message);
    }
    return true;
}

} // namespace orvello::tools
