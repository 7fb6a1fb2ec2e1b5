/*
 * Supplies tool tests with scratch folders, shell runs whose streams are captured, and WAVE and
 * MIDI files to feed in or read back. runCommand passes the three streams through files in a
 * TemporaryFolder, which has to outlive the reads. TestWave::write lays out its bytes by hand,
 * while TestSong::write and readWave go through JUCE. File access is binary, so bytes pass
 * unchanged.
 */
#include "tests/tools/ToolTestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace orvello::tools::testing
{
namespace
{
// Low byte first, as RIFF files store numbers: 0x1234 becomes 34 12. Bits above the low 16 are
// dropped, so a negative sample widened to 32 bits still comes out right.
void put16 (std::string& out, std::uint32_t v)
{
    out.push_back (static_cast<char> (v & 0xFF));
    out.push_back (static_cast<char> ((v >> 8) & 0xFF));
}

void put32 (std::string& out, std::uint32_t v)
{
    put16 (out, v & 0xFFFF);
    put16 (out, v >> 16);
}
} // namespace

std::string quoted (const std::string& text)
{
    std::string result = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : text)
        result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return result + "'";
}

std::string quoted (const std::filesystem::path& path) { return quoted (path.string()); }

ToolRun runCommand (const std::string& commandLine, const std::string& input)
{
    TemporaryFolder streams;
    const auto in = streams / "in";
    const auto out = streams / "out";
    const auto err = streams / "err";
    writeFile (in, input);
    // The parentheses make the redirections cover the whole command line, even when it joins
    // several commands with ; or &&.
    const std::string shell = "( " + commandLine + " ) < " + quoted (in) + " > " + quoted (out) + " 2> " + quoted (err);
    const int status = std::system (shell.c_str());
    ToolRun run;
    // std::system returns a wait status, not the exit code itself; if the shell did not exit
    // normally, the result is -1.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = readFile (out);
    run.err = readFile (err);
    return run;
}

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string. On
    // failure the folder stays empty, which the destructor checks.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvello-tools-XXXXXX").string();
    if (mkdtemp (pattern.data()) != nullptr)
        folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    if (! folder.empty())
        std::filesystem::remove_all (folder, ignored);
}

TestWave TestWave::sine (double frequency, int frames, float level)
{
    TestWave wave;
    wave.samples.resize (static_cast<std::size_t> (frames));
    for (int i = 0; i < frames; ++i)
        wave.samples[static_cast<std::size_t> (i)] = level * static_cast<float> (std::sin (2.0 * M_PI * frequency * i / wave.sampleRate));
    return wave;
}

bool TestWave::write (const std::filesystem::path& file) const
{
    std::string data;
    // Clamping first keeps loud samples from wrapping. Full scale is 32767 on both sides, and 0.5
    // gives 16383.5, rounded to 16384.
    for (const float s : samples)
        put16 (data, static_cast<std::uint32_t> (static_cast<std::int16_t> (std::lround (std::clamp (s, -1.0f, 1.0f) * 32767.0f))));
    std::string body = "WAVE";
    body += "fmt ";
    put32 (body, 16);
    put16 (body, 1);
    put16 (body, static_cast<std::uint32_t> (channels));
    put32 (body, static_cast<std::uint32_t> (sampleRate));
    put32 (body, static_cast<std::uint32_t> (sampleRate * channels * 2));
    put16 (body, static_cast<std::uint32_t> (channels * 2));
    put16 (body, 16);
    if (rootKey >= 0)
    {
        const bool looped = loopEnd > loopStart;
        body += "smpl";
        // Nine 32-bit fields make the fixed 36 bytes, and a loop record adds six more, 24 bytes.
        // The size must match what is written below, or readers lose the chunks that follow.
        put32 (body, 36 + (looped ? 24 : 0));
        for (int i = 0; i < 3; ++i)
            put32 (body, 0);
        put32 (body, static_cast<std::uint32_t> (rootKey));
        put32 (body, pitchFraction);
        for (int i = 0; i < 2; ++i)
            put32 (body, 0);
        put32 (body, looped ? 1 : 0);
        put32 (body, 0);
        if (looped)
        {
            put32 (body, 0);
            put32 (body, 0);
            put32 (body, loopStart);
            put32 (body, loopEnd);
            put32 (body, 0);
            put32 (body, 0);
        }
    }
    body += "data";
    put32 (body, static_cast<std::uint32_t> (data.size()));
    body += data;
    std::string riff = "RIFF";
    // The RIFF size counts everything after itself, which is why the body starts with "WAVE".
    put32 (riff, static_cast<std::uint32_t> (body.size()));
    writeFile (file, riff + body);
    return std::filesystem::file_size (file) == riff.size() + body.size();
}

void TestSong::note (int key, int velocity, double beat, double lengthBeats, int channel)
{
    // Channels count from 1 here but from 0 in the status byte: channel 10 gives 0x99 and 0x89.
    const auto status = static_cast<std::uint8_t> (channel - 1);
    events.push_back ({ beat, { static_cast<std::uint8_t> (0x90 | status), static_cast<std::uint8_t> (key), static_cast<std::uint8_t> (velocity) } });
    events.push_back ({ beat + lengthBeats, { static_cast<std::uint8_t> (0x80 | status), static_cast<std::uint8_t> (key), 0 } });
}

bool TestSong::write (const std::filesystem::path& file, int format) const
{
    constexpr int ticks = 960;
    juce::MidiMessageSequence tempoTrack, notes;
    // MIDI stores tempo as microseconds per quarter note, so 120 BPM becomes 500000.
    for (const auto& [beat, bpm] : tempos)
        tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (static_cast<int> (std::lround (60000000.0 / bpm))), beat * ticks);
    tempoTrack.addEvent (juce::MidiMessage::textMetaEvent (1, "test"), 0);
    for (const auto& event : events)
        notes.addEvent (juce::MidiMessage (event.bytes.data(), static_cast<int> (event.bytes.size())), event.beat * ticks);
    // Events may be added in any order, but a track stores each time as a distance from the
    // previous event.
    notes.sort();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticks);
    if (format == 0)
    {
        tempoTrack.addSequence (notes, 0.0);
        tempoTrack.sort();
        midi.addTrack (tempoTrack);
    }
    else
    {
        midi.addTrack (tempoTrack);
        midi.addTrack (notes);
    }
    juce::File target (std::filesystem::absolute (file).string());
    // juce::FileOutputStream appends to an existing file, so an old one has to go first.
    target.deleteFile();
    juce::FileOutputStream stream (target);
    return stream.openedOk() && midi.writeTo (stream, format);
}

ReadWave readWave (const std::filesystem::path& file)
{
    ReadWave result;
    juce::WavAudioFormat format;
    // The reader owns the stream, and the true argument has the stream deleted if no reader can be
    // made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (juce::File (std::filesystem::absolute (file).string())), true));
    if (reader == nullptr)
        return result;
    result.ok = true;
    result.channels = static_cast<int> (reader->numChannels);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    result.floatingPoint = reader->usesFloatingPointData;
    result.frames = reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (result.channels, static_cast<int> (result.frames));
    reader->read (&buffer, 0, static_cast<int> (result.frames), 0, true, true);
    for (int c = 0; c < result.channels; ++c)
        result.data.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + result.frames);
    return result;
}

std::string readFile (const std::filesystem::path& file)
{
    std::ifstream stream (file, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
}

void writeFile (const std::filesystem::path& file, const std::string& text)
{
    std::ofstream stream (file, std::ios::binary);
    stream << text;
}

} // namespace orvello::tools::testing
