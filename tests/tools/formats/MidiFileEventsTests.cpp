/*
 * Checks MidiFileEvents against MIDI files assembled in memory, byte by byte. midiFile wraps raw
 * track bodies in correct headers, so a case can put valid or broken events inside them. One test
 * compares the delivered messages and their times through expectMessages; the other expects parse
 * to fail with a given message and to leave no messages behind. Byte numbers in those messages
 * count from the start of the file: with 14 header bytes and 8 for a track header, the first track
 * body starts at byte 22.
 */
#include "tools/formats/MidiFileEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvello::tools::MidiFileEvents;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// High byte first, the order MIDI files use for chunk lengths.
void append32 (Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back (static_cast<std::uint8_t> (v >> shift));
}

// A standard MIDI file around raw track bodies (delta times and events as they are stored).
Bytes midiFile (std::uint16_t division, const std::vector<Bytes>& tracks, int format = 1)
{
    // The header holds six bytes after its length: format, track count and division, two bytes
    // each. The high byte of the count is fixed at 0, so this works for up to 255 tracks.
    Bytes out { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t> (format), 0,
                static_cast<std::uint8_t> (tracks.size()), static_cast<std::uint8_t> (division >> 8),
                static_cast<std::uint8_t> (division) };
    for (const auto& track : tracks)
    {
        out.insert (out.end(), { 'M', 'T', 'r', 'k' });
        append32 (out, static_cast<std::uint32_t> (track.size()));
        out.insert (out.end(), track.begin(), track.end());
    }
    return out;
}

struct Expected
{
    double seconds;
    Bytes bytes;
};

void expectMessages (const MidiFileEvents& events, const std::vector<Expected>& expected)
{
    // A fatal check here leaves only this helper; it keeps the loop from indexing past the shorter
    // list.
    ASSERT_EQ (events.messages().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& m = events.messages()[i];
        EXPECT_NEAR (m.seconds, expected[i].seconds, 1.0e-9);
        EXPECT_EQ (Bytes (m.bytes, m.bytes + m.size), expected[i].bytes);
    }
}

TEST (MidiFileEvents, DeliversTheEventsAsTheyStand)
{
    struct Case
    {
        const char* name;
        Bytes file;
        std::vector<Expected> expected;
    };
    // Without a tempo event a quarter note lasts 0.5 s, so 96 ticks at division 96 are 0.5 s. In
    // the tempo map case, 100 ticks at 500000 microseconds per quarter give 0.5 s, and 50 more at
    // 1000000 reach 1.0 s. The delta 0x83 0x60 is 3 * 128 + 96 = 480 ticks. Division 0xE728 means
    // 25 frames of 40 ticks, so the 1000 ticks of 0x87 0x68 last 1 s. Division 0xE364 has 100
    // ticks per frame, and 0x97 0x35 is 2997 ticks.
    const Case cases[] = {
        // A note struck again while held gets no note-off; a note-on before a note-off at the
        // same tick keeps its place.
        { "file order at equal ticks",
          midiFile (96, { { 0, 0x90, 60, 100, 0, 0x90, 60, 90, 0, 0x90, 62, 80, 0, 0x80, 62, 0, 96, 0x80, 60, 0, 0, 0xFF, 0x2F, 0 } }),
          { { 0.0, { 0x90, 60, 100 } }, { 0.0, { 0x90, 60, 90 } }, { 0.0, { 0x90, 62, 80 } }, { 0.0, { 0x80, 62, 0 } },
            { 0.5, { 0x80, 60, 0 } } } },
        // Running status, also across a meta event; one-data-byte messages.
        { "running status",
          midiFile (96, { { 0, 0xB0, 7, 100, 0, 10, 64, 0, 0xFF, 0x01, 1, 'x', 0, 91, 20, 0, 0xC3, 5, 48, 6, 0, 0xD1, 99 } }),
          { { 0.0, { 0xB0, 7, 100 } }, { 0.0, { 0xB0, 10, 64 } }, { 0.0, { 0xB0, 91, 20 } }, { 0.0, { 0xC3, 5 } },
            { 0.25, { 0xC3, 6 } }, { 0.25, { 0xD1, 99 } } } },
        // Sysex of up to three bytes, with or without its end byte; longer ones and packets stay out.
        { "short system exclusive",
          midiFile (96, { { 0, 0xF0, 2, 0x7E, 0xF7, 0, 0xF0, 1, 0xF7, 0, 0xF0, 4, 1, 2, 3, 0xF7, 0, 0xF7, 1, 0xF8, 0, 0xF0, 1, 0x41 } }),
          { { 0.0, { 0xF0, 0x7E, 0xF7 } }, { 0.0, { 0xF0, 0xF7 } }, { 0.0, { 0xF0, 0x41 } } } },
        // A tempo change in the first track times the second; equal ticks: earlier track first.
        { "tempo map across tracks",
          midiFile (100, { { 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 100, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0, 0x91, 1, 1 },
                           { 0, 0x90, 60, 1, 100, 0x90, 61, 1, 50, 0x90, 62, 1 } }),
          { { 0.0, { 0x90, 60, 1 } }, { 0.5, { 0x91, 1, 1 } }, { 0.5, { 0x90, 61, 1 } }, { 1.0, { 0x90, 62, 1 } } } },
        { "format 0",
          midiFile (480, { { 0x83, 0x60, 0x90, 64, 1 } }, 0),
          { { 0.5, { 0x90, 64, 1 } } } },
        // -29 is 30000/1001 frames per second; tempo events do not apply to SMPTE time.
        { "SMPTE 29.97",
          midiFile (0xE364, { { 0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0x97, 0x35, 0x90, 60, 1 } }),
          { { 2997.0 * 1001.0 / 3.0e6, { 0x90, 60, 1 } } } },
        { "SMPTE 25",
          midiFile (0xE728, { { 0x87, 0x68, 0x90, 60, 1 } }),
          { { 1.0, { 0x90, 60, 1 } } } },
        // Note-offs written after the end-of-track event still count; unreadable bytes there do not.
        { "events after the end of the track",
          midiFile (96, { { 0, 0x90, 60, 1, 0, 0xFF, 0x2F, 0, 96, 0x80, 60, 0 }, { 0, 0x90, 61, 1, 0, 0xFF, 0x2F, 0, 0, 0x80, 61 } }),
          { { 0.0, { 0x90, 60, 1 } }, { 0.0, { 0x90, 61, 1 } }, { 0.5, { 0x80, 60, 0 } } } },
        // Unknown chunks between tracks are stepped over.
        { "unknown chunk",
          [] { auto f = midiFile (96, { { 0, 0x90, 1, 1 } }); f.insert (f.begin() + 14, { 'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 9, 9 }); return f; }(),
          { { 0.0, { 0x90, 1, 1 } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MidiFileEvents events;
        // The name serves only the error text, since the bytes come from memory. A failed parse
        // ends the whole test here, before any messages are compared.
        ASSERT_TRUE (events.parse (c.file.data(), c.file.size(), "song.mid")) << events.errorMessage();
        expectMessages (events, c.expected);
    }
}

TEST (MidiFileEvents, DamagedFilesAreErrorsNamingTheByte)
{
    // The cuts below rely on this layout: header in bytes 0 to 13, first track in 14 to 29, second
    // track header in 30 to 37 and its body in 38 to 41. Dropping two bytes therefore ends the
    // file at byte 40, inside track 2, and keeping 30 ends it just before that track.
    const auto whole = midiFile (96, { { 0, 0x90, 60, 100, 96, 0x80, 60, 0 }, { 0, 0x90, 61, 100 } });
    struct Case
    {
        const char* name;
        Bytes file;
        // Only a part of the full error text, so a case can leave out the file name or other
        // surrounding words.
        std::string message;
    };
    // In the cases with one short track, byte 22 is the delta time and byte 23 the first event
    // byte. The last two cases have no tracks, so the header alone must cause the error. The high
    // byte of 0xE000 is -32, which is not one of the SMPTE rates -24, -25, -29 and -30.
    const Case cases[] = {
        { "cut inside a track", Bytes (whole.begin(), whole.end() - 2), "song.mid is cut short: it ends at byte 40 inside track 2" },
        { "cut before a track", Bytes (whole.begin(), whole.begin() + 30), "it ends at byte 30 before track 2 of 2" },
        { "cut inside the header", Bytes (whole.begin(), whole.begin() + 10), "it ends at byte 10 inside the header" },
        { "event past its track", midiFile (96, { { 0, 0x90, 60 } }), "track 1: the event at byte 23 runs past the end of the track at byte 25" },
        { "data without status", midiFile (96, { { 0, 60, 100 } }), "track 1: data byte 0x3C at byte 23 without a status" },
        { "status for data", midiFile (96, { { 0, 0x90, 60, 0x80 } }), "status byte 0x80 at byte 25 where a data byte belongs" },
        { "long delta", midiFile (96, { { 0xFF, 0xFF, 0xFF, 0xFF, 0x7F } }), "the number at byte 22 is longer than four bytes" },
        { "no header", Bytes { 'R', 'I', 'F', 'F' }, "song.mid is not a standard MIDI file" },
        { "format 2", midiFile (96, {}, 2), "format 2 is not supported" },
        { "bad SMPTE", midiFile (0xE000, {}), "unknown SMPTE time base" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MidiFileEvents events;
        EXPECT_FALSE (events.parse (c.file.data(), c.file.size(), "song.mid"));
        EXPECT_NE (events.errorMessage().find (c.message), std::string::npos) << events.errorMessage();
        // Messages read before the damage must not remain: the first case has an intact first
        // track and still has to deliver nothing.
        EXPECT_TRUE (events.messages().empty());
    }
}
} // namespace
