/*
 * Renders a MIDI file through the plug-in's processor block by block, as an offline host would,
 * and writes the result as a WAV. The run() method first validates the options, instrument, MIDI
 * file and state and opens the output, then creates the processor and takes it through prepare,
 * load, applyParameters, render and saveState, stopping at the first that fails. That order
 * matters: parameters are set after loading so that they act on the loaded instrument, and the
 * state is saved after the render. Each step reports its own problem through fail(), and run()
 * turns the outcome into the exit code.
 */
#include "tools/render/RenderSession.h"

#include "engine/MInstrument.h"
#include "processor/CHeadlessInteraction.h"
#include "processor/CKLV.h"
#include "tools/formats/InstrumentFileParser.h"
#include "tools/cli/ProgressBar.h"
#include "tools/formats/OutputFile.h"
#include "tools/import/SampleZone.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace orvello::tools
{
namespace
{
const char* const usage =
    "usage: orvello-render [options] INSTRUMENT.qdx INPUT.mid OUTPUT.wav\n"
    "       orvello-render --list-params\n"
    "Renders a standard MIDI file (format 0 or 1) through the plug-in's processor, offline.\n"
    "OUTPUT.wav may be - for standard output, a FIFO or a device (written directly, with the\n"
    "header of a stream of unknown length); a regular file appears only when the render succeeded.\n"
    "  --sample-rate HZ     output rate, 8000 to 384000 (default 44100)\n"
    "  --block-size N       host block size in samples, 1 to 65536 (default 512)\n"
    "  --tail SECONDS       fixed length after the last MIDI event, 0 to 3600 (default: until the\n"
    "                       sound has ended: every voice finished, the enabled effects rung out\n"
    "                       to -96 dB and the output below -96 dBFS for 100 ms, at most 60 s after\n"
    "                       the last event)\n"
    "  --gain DB            output gain applied to the render, -100 to 40 dB (default 0)\n"
    "  --buses B            the first B stereo buses, Main first, as 2*B channels (1..16, default 1)\n"
    "  --bits 16|24|32f     sample format (default 32f)\n"
    "  --seed N             seed of the random zone choice, 0 to 4294967295 (default: the time)\n"
    "  --state FILE         plug-in state to restore; its settings apply to INSTRUMENT, whose group\n"
    "                       count it must match (default: none)\n"
    "  --save-state FILE    write the plug-in state after rendering (- for standard output)\n"
    "  --param ID=VALUE     set a host parameter, by ID or name, in real units (repeatable;\n"
    "                       --list-params shows them)\n"
    "  --list-params        print every host parameter: ID, name, range, unit and default\n"
    "  --quiet              print nothing but problems: no progress bar, no summary line\n"
    "Samples beyond full scale are counted; a render with any ends with their number, the peak\n"
    "and the --gain that would have avoided them.\n";

// Ten minutes, applied to each wait on the processor separately.
constexpr int loadTimeoutMs = 10 * 60 * 1000;

// The end of the sound: every voice finished as long ago as the effects can ring, and the
// output below -96 dBFS this long.
constexpr double quietSeconds = 0.1;
// Without --tail this bounds the render: a sound that does not die away is cut this long after the
// last event.
constexpr double longestTailSeconds = 60.0;
// About 0.0000158 in linear terms, so render() can compare samples without taking a logarithm of
// each.
const float quietLevel = std::pow (10.0f, -96.0f / 20.0f);

// The steady clock keeps the timings right when the system time is changed during a render.
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Six significant digits without trailing zeros: 0.5 prints as 0.5, where std::to_string would
// give 0.500000.
std::string numberText (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

// Gives for example "0 to 100 %", or "0 to 100" for a parameter without a unit. Both --list-params
// and the out-of-range message use it, so they agree.
std::string rangeText (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto unit = parameter.getLabel().toStdString();
    return numberText (range.start) + " to " + numberText (range.end) + (unit.empty() ? "" : " " + unit);
}

// What the processor refuses: data without a zero byte ending the instrument path, or a
// path that is not UTF-8. Everything else it restores as far as the data goes (a block too
// short for its settings or groups, or of another group count, leaves those parts alone),
// and so does the render; what it leaves alone is noted.
bool checkPluginState (const std::string& blob, std::size_t instrumentGroups, std::string& settingsBlock, std::string& why)
{
    // The block after the path is read as the settings, a 32-bit group count directly behind them,
    // and the group records starting 8 bytes after the settings.
    constexpr std::size_t settingsBytes = sizeof (InstrumentSettings);
    constexpr std::size_t groupBytes = sizeof (GroupRecord);
    constexpr std::size_t firstGroupOffset = settingsBytes + 8;
    const auto zero = blob.find ('\0');
    if (zero == std::string::npos || ! juce::CharPointer_UTF8::isValidString (blob.data(), static_cast<int> (zero)))
        return (why = "is not a state of this plug-in (no instrument path)"), false;
    // May be empty, when the data ends with the path. That is accepted, and load() then applies no
    // state at all.
    settingsBlock = blob.substr (zero + 1);
    if (settingsBlock.empty())
        return true;
    if (settingsBlock.size() < settingsBytes)
    {
        std::fprintf (stderr, "orvello-render: note: the state holds %zu bytes after the instrument path, too few for its settings: "
                              "none apply\n", settingsBlock.size());
        return true;
    }
    // Settings without room for a group part are accepted without a note.
    if (settingsBlock.size() < firstGroupOffset)
        return true;

    std::int32_t groupCount = 0;
    // Copied rather than read through a pointer, since the count may lie at an address not aligned
    // for an integer.
    std::memcpy (&groupCount, settingsBlock.data() + settingsBytes, 4);
    // The sign is tested first because a negative count would turn into a huge size_t. Dividing
    // the remaining bytes, rather than multiplying the count, rules out overflow: with room for 3
    // records, a count of 3 fits and 4 does not.
    const bool groupsFit = groupCount >= 0 && static_cast<std::size_t> (groupCount) <= (settingsBlock.size() - firstGroupOffset) / groupBytes;
    if (! groupsFit || static_cast<std::size_t> (groupCount) != instrumentGroups)
        std::fprintf (stderr, "orvello-render: note: the state is not of an instrument with %zu %s: only its settings apply\n",
                      instrumentGroups, instrumentGroups == 1 ? "group" : "groups");
    return true;
}
} // namespace

// The first list holds the options that are followed by a value, the second the plain switches. A
// new option must be entered here as well as in the usage text and readOptions().
RenderSession::RenderSession()
    : commandLine ({ "--sample-rate", "--block-size", "--tail", "--gain", "--buses", "--bits", "--seed", "--state", "--save-state", "--param" },
                   { "--quiet", "--help", "--list-params" })
{
}

// Returns false so that a bool step can report and leave in one statement; run() follows it with a
// comma and the exit code instead.
bool RenderSession::fail (const std::string& message)
{
    std::fprintf (stderr, "orvello-render: %s\n", message.c_str());
    return false;
}

int RenderSession::run (int argc, const char* const* argv)
{
    // Listing parameters needs no files, so it is dealt with before the three positional arguments
    // are demanded. Together with --help, the help wins.
    if (commandLine.parse (argc, argv, { "--param" }) && commandLine.has ("--list-params") && ! commandLine.has ("--help"))
    {
        if (! commandLine.positionals().empty())
            return fail ("--list-params takes no other arguments"), 2;
        return listParameters() ? 0 : 1;
    }
    if (! commandLine.errorMessage().empty() || commandLine.has ("--help") || commandLine.positionals().size() != 3)
    {
        if (! commandLine.errorMessage().empty())
            fail (commandLine.errorMessage());
        else if (! commandLine.has ("--help"))
            fail ("give INSTRUMENT.qdx, INPUT.mid and OUTPUT.wav");
        // Requested help is normal output and exits with 0; after a mistake the same text goes to
        // stderr with code 2, leaving stdout clean for a caller that pipes it.
        std::fputs (usage, commandLine.has ("--help") ? stdout : stderr);
        return commandLine.has ("--help") ? 0 : 2;
    }
    if (! readOptions())
        return 2;

    // Everything that can be checked before the processor exists fails fast, with the file named.
    InstrumentFileParser parser;
    // This parse serves the checks made here, such as embedded samples and the group count. The
    // processor gets the path and loads the instrument itself in load().
    if (! parser.parse (options.instrument))
        return fail (parser.errorMessage()), 1;
    // The processor would search the disk for a missing sample; a renderer reports it instead.
    if (! parser.description().embedSamples)
        if (const auto problems = unusableSamples (parser.description(), std::filesystem::absolute (options.instrument).lexically_normal());
            ! problems.empty())
            return fail (options.instrument.string() + ": " + problems.front()
                         + (problems.size() > 1 ? " and " + std::to_string (problems.size() - 1) + " more" : "")), 1;
    if (! events.read (options.midi))
        return fail (events.errorMessage()), 1;
    // Despite its name, this holds just the part of the state after the instrument path, and stays
    // empty without --state.
    std::string stateBlob;
    if (! options.stateFile.empty() && ! readState (parser.description().groups.size(), stateBlob))
        return 1;
    // Opened before the slow loading, so an output that cannot be written is reported at once.
    if (! writer.open (options.output.string(), 2 * options.buses, options.sampleRate, options.format))
        return fail (writer.errorMessage()), 1;

    // Declared before the processor, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the interaction outlives the processor.
    CHeadlessInteraction interaction;
    CKLV processor (&interaction);
    if (! prepare (processor) || ! load (processor, interaction, stateBlob) || ! applyParameters (processor) || ! render (processor)
        || ! saveState (processor))
        return 1;
    return 0;
}

// Relies on run() having checked that there are three positionals. Options that are absent leave
// the defaults in place, and the first bad value ends the reading.
bool RenderSession::readOptions()
{
    options.instrument = commandLine.positionals()[0];
    options.midi = commandLine.positionals()[1];
    options.output = commandLine.positionals()[2];
    // Wider than the fields it fills, so a value is range-checked before it is narrowed; the
    // largest seed, 4294967295, would not fit a 32-bit int.
    long long integer = 0;
    double number = 0.0;
    if (commandLine.has ("--sample-rate"))
    {
        if (! parseInteger (commandLine.value ("--sample-rate"), integer) || integer < 8000 || integer > 384000)
            return fail ("--sample-rate takes a rate in Hz from 8000 to 384000");
        options.sampleRate = static_cast<int> (integer);
    }
    if (commandLine.has ("--block-size"))
    {
        if (! parseInteger (commandLine.value ("--block-size"), integer) || integer < 1 || integer > 65536)
            return fail ("--block-size takes a number of samples from 1 to 65536");
        options.blockSize = static_cast<int> (integer);
    }
    if (commandLine.has ("--tail"))
    {
        if (! parseNumber (commandLine.value ("--tail"), number) || number < 0.0 || number > 3600.0)
            return fail ("--tail takes seconds from 0 to 3600");
        options.tailSeconds = number;
        // A separate flag, because 0 is a valid tail: --tail 0 means stop at the last event, not
        // wait for the sound to end.
        options.fixedTail = true;
    }
    if (commandLine.has ("--gain"))
    {
        if (! parseNumber (commandLine.value ("--gain"), number) || number < -100.0 || number > 40.0)
            return fail ("--gain takes decibels from -100 to 40");
        options.gainDb = number;
    }
    if (commandLine.has ("--buses"))
    {
        if (! parseInteger (commandLine.value ("--buses"), integer) || integer < 1 || integer > 16)
            return fail ("--buses takes a number of stereo buses from 1 to 16");
        options.buses = static_cast<int> (integer);
    }
    if (commandLine.has ("--bits") && ! WavFileWriter::parseFormat (commandLine.value ("--bits"), options.format))
        return fail ("--bits takes 16, 24 or 32f");
    if (commandLine.has ("--seed"))
    {
        if (! parseInteger (commandLine.value ("--seed"), integer) || integer < 0 || integer > 0xFFFFFFFFll)
            return fail ("--seed takes a number from 0 to 4294967295");
        options.seeded = true;
        options.seed = static_cast<unsigned> (integer);
    }
    // An empty name stands for an option that was not given; run() and saveState() test for that.
    options.stateFile = commandLine.value ("--state");
    options.saveStateFile = commandLine.value ("--save-state");
    options.quiet = commandLine.has ("--quiet");
    // Both would be written to the same stream and neither could be told apart afterwards.
    if (options.output == "-" && options.saveStateFile == "-")
        return fail ("the render and the state cannot both go to standard output");
    return true;
}

bool RenderSession::prepare (CKLV& processor)
{
    auto layout = processor.getBusesLayout();
    // Buses beyond the requested count are disabled, so the processor's output matches the 2 *
    // buses channels of the buffer in render() and of the WAV file.
    for (int bus = 0; bus < layout.outputBuses.size(); ++bus)
        layout.outputBuses.getReference (bus) = bus < options.buses ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    if (! processor.setBusesLayout (layout))
        return fail ("the processor refuses " + std::to_string (options.buses) + " output buses");
    processor.setNonRealtime (true);
    // In JUCE prepareToPlay does not store the rate and block size on the processor; the host does
    // so first, or getSampleRate() would not return this rate.
    processor.setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
    processor.prepareToPlay (options.sampleRate, options.blockSize);
    return true;
}

// Hands back the block after the path, not the whole file: the path stored in the state is
// dropped, since the settings are meant for the instrument on the command line.
bool RenderSession::readState (std::size_t instrumentGroups, std::string& settingsBlock)
{
    std::ifstream stream (options.stateFile, std::ios::binary);
    if (! stream)
        return fail ("cannot read " + options.stateFile + ": " + std::strerror (errno));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string blob ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return fail ("cannot read " + options.stateFile + ": " + std::strerror (errno));
    std::string why;
    if (! checkPluginState (blob, instrumentGroups, settingsBlock, why))
        return fail (options.stateFile + " " + why);
    return true;
}

// Success is judged by what the processor reports afterwards: it must be idle, have this path
// loaded and list no missing files. The state goes in with the load, so the two take effect
// together.
bool RenderSession::load (CKLV& processor, CHeadlessInteraction& interaction, const std::string& settingsBlock)
{
    const auto started = std::chrono::steady_clock::now();
    // The processor starts by loading the first instrument of its default folder; let that finish.
    processor.waitUntilIdle (loadTimeoutMs);

    const juce::MemoryBlock stateBlock (settingsBlock.data(), settingsBlock.size());
    // Made absolute because juce::File expects a full path, and because the same string is
    // compared with the loaded path below.
    const auto path = juce::File (juce::String::fromUTF8 (std::filesystem::absolute (options.instrument).string().c_str()));
    // fromState also applies the block when the default folder's first instrument was this one.
    processor.loadInstrument (-1, path.getFullPathName(), stateBlock, ! stateBlock.isEmpty());
    if (! processor.waitUntilIdle (loadTimeoutMs))
        return fail ("loading " + options.instrument.string() + " did not finish");
    if (processor.getLoadedPath() != path.getFullPathName())
        return fail ("cannot load the instrument " + options.instrument.string());
    if (const auto missing = interaction.getMissingFiles(); ! missing.isEmpty())
        return fail (options.instrument.string() + ": missing sample" + (missing.size() > 1 ? "s " : " ")
                     + missing.joinIntoString (", ").toStdString());
    if (const auto& settings = processor.engine.settings; settings.polyphony != settings.storedPolyphony)
        std::fprintf (stderr, "orvello-render: note: polyphony %d is played as %d voices (the player's range is 1 to %d)\n",
                      settings.storedPolyphony, settings.polyphony, MInstrument::maxPolyphony);
    // Covers the wait for the default folder's instrument as well, not just the load of this one.
    loadSeconds = secondsSince (started);
    return true;
}

// Assignments are applied in command-line order, so a later one for the same parameter wins.
// Nothing is undone when one is refused, since the run ends there.
bool RenderSession::applyParameters (CKLV& processor)
{
    for (const auto& assignment : commandLine.values ("--param"))
    {
        // The last equals sign separates the value, so a name may contain one: "A=B=3" sets the
        // parameter "A=B" to 3.
        const auto equals = assignment.rfind ('=');
        double value = 0.0;
        if (equals == std::string::npos || ! parseNumber (assignment.substr (equals + 1), value))
            return fail ("--param takes ID=VALUE or NAME=VALUE with a number, not " + assignment);
        const juce::String key (juce::String::fromUTF8 (assignment.data(), static_cast<int> (equals)));
        juce::RangedAudioParameter* parameter = nullptr;
        // An exact ID takes precedence over names. The second loop compares names, ignoring case,
        // and takes the first match if no ID matched.
        for (auto* candidate : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate); ranged != nullptr && ranged->paramID == key)
                parameter = ranged;
        for (auto* candidate : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate);
                parameter == nullptr && ranged != nullptr && ranged->getName (256).equalsIgnoreCase (key))
                parameter = ranged;
        if (parameter == nullptr)
            return fail ("no parameter with ID or name \"" + key.toStdString() + "\" (--list-params shows them)");
        const auto& range = parameter->getNormalisableRange();
        // Checked in real units before the conversion, because convertTo0to1 limits its result to
        // 0..1 and would quietly turn an excessive value into the nearest end of the range.
        if (value < range.start || value > range.end)
            return fail ("parameter \"" + parameter->getName (256).toStdString() + "\" takes " + rangeText (*parameter) + ", not "
                         + assignment.substr (equals + 1));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
    }
    return true;
}

// Builds a processor just to ask for its parameters and waits until its startup loading is over
// before reading them. Each parameter becomes one line with tabs between the fields.
bool RenderSession::listParameters()
{
    CHeadlessInteraction interaction;
    CKLV processor (&interaction);
    processor.waitUntilIdle (loadTimeoutMs);
    std::string text;
    // Defaults are held in the normalised 0..1 form and converted back, so the printed number can
    // be given to --param as it is.
    for (auto* candidate : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (candidate))
            text += parameter->paramID.toStdString() + "\t" + parameter->getName (256).toStdString() + "\t" + rangeText (*parameter)
                  + "\tdefault " + numberText (parameter->convertFrom0to1 (parameter->getDefaultValue())) + "\n";
    std::string error;
    if (! writeOutputFile ("-", text.data(), text.size(), error))
        return fail (error);
    return true;
}

bool RenderSession::render (CKLV& processor)
{
    // Seeding comes before the first block, so that the same --seed starts the random zone choice
    // from the same point in each run.
    MInstrument::seedRandom (options.seeded ? options.seed : static_cast<unsigned> (std::time (nullptr)));
    const auto& messages = events.messages();
    const double rate = options.sampleRate;
    const auto lastEventFrame = static_cast<std::int64_t> (std::ceil (events.lastMessageSeconds() * rate));
    // An upper limit; without --tail the loop usually hopes to end sooner. With the last event at
    // 10 s and 44100 Hz it is 70 s, or 3087000 frames.
    const auto totalFrames = static_cast<std::int64_t> (
        std::ceil ((events.lastMessageSeconds() + (options.fixedTail ? options.tailSeconds : longestTailSeconds)) * rate));
    const auto quietFrames = static_cast<std::int64_t> (std::ceil (quietSeconds * rate));
    const int channels = 2 * options.buses;
    // Tested against the longest possible length, so a render is refused at the start rather than
    // after filling the file.
    if (! WavFileWriter::fits (static_cast<std::uint64_t> (totalFrames), channels, options.format))
        return fail ("cannot write " + options.output.string() + ": the song and tail are longer than a WAV file can hold");
    const auto gain = static_cast<float> (std::pow (10.0, options.gainDb / 20.0));
    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (! options.quiet);
    std::size_t next = 0;
    std::int64_t quietRun = 0, idleFrames = 0, rendered = 0;
    std::uint64_t clipped = 0;
    float peak = 0.0f;
    // The instrument's own clipping moves behind the gain, so the true peak is seen.
    auto& settings = processor.engine.settings;
    // Remembered for two uses: the loop below applies the clipping itself when it was on, and the
    // setting is put back on both ways out so that a saved state holds the instrument's own value.
    const auto instrumentClipping = settings.clipOutput;
    settings.clipOutput = 0;
    const auto started = std::chrono::steady_clock::now();
    for (std::int64_t blockStart = 0; blockStart < totalFrames; blockStart += options.blockSize)
    {
        // The last block is cut to what remains, so exactly totalFrames are written when nothing
        // ends the render earlier.
        const int frames = static_cast<int> (std::min<std::int64_t> (options.blockSize, totalFrames - blockStart));
        midi.clear();
        for (; next < messages.size(); ++next)
        {
            // Events keep their exact place inside a block. At 44100 Hz an event at 0.02 s is
            // frame 882; with blocks of 512 it waits for the second block and gets offset 370.
            const auto position = static_cast<std::int64_t> (std::llround (messages[next].seconds * rate));
            if (position >= blockStart + frames)
                break;
            midi.addEvent (messages[next].bytes, messages[next].size, static_cast<int> (std::max<std::int64_t> (0, position - blockStart)));
        }
        // The final true lets the shorter last block reuse the memory already allocated. The
        // buffer is cleared because processBlock also takes it as input.
        buffer.setSize (channels, frames, false, false, true);
        buffer.clear();
        processor.processBlock (buffer, midi);
        if (gain != 1.0f)
            buffer.applyGain (gain);
        for (int frame = 0; frame < frames; ++frame)
        {
            bool loud = false;
            for (int channel = 0; channel < channels; ++channel)
            {
                // Measured after the gain and before the clipping, so peak and count describe what
                // was asked for. Samples are counted per channel: a stereo frame too loud on both
                // sides adds 2.
                float& sample = buffer.getWritePointer (channel)[frame];
                const float level = std::abs (sample);
                peak = std::max (peak, level);
                clipped += level > 1.0f ? 1 : 0;
                // Written as a negation so that a NaN sample, for which every comparison is false,
                // counts as loud and cannot end the render as silence.
                loud = loud || ! (level < quietLevel);
                if (instrumentClipping != 0 && level > 1.0f)
                    sample = sample > 0.0f ? 1.0f : -1.0f;
            }
            quietRun = loud ? 0 : quietRun + 1;
        }
        if (! writer.append (buffer.getArrayOfReadPointers(), frames))
            return (settings.clipOutput = instrumentClipping), fail (writer.errorMessage());
        rendered = blockStart + frames;
        // Limited to totalFrames while still a double, so a very long ring-out time cannot
        // overflow the conversion to an integer below.
        const double ringOutFrames = std::min (processor.engine.effects.ringOutSeconds() * rate, static_cast<double> (totalFrames));
        const auto expectedEnd = std::min (totalFrames, lastEventFrame + quietFrames + static_cast<std::int64_t> (ringOutFrames));
        // The total for an open-ended tail is an estimate and moves along with rendered once the
        // sound outlasts it, so progress does not pass the whole.
        progress.update (static_cast<std::uint64_t> (rendered),
                         static_cast<std::uint64_t> (options.fixedTail ? totalFrames : std::max (rendered, expectedEnd)));
        // The early end is considered after a whole block, once every event has been delivered and
        // the last event's time is past. A pause inside the song therefore cannot end it.
        if (! options.fixedTail && next == messages.size() && rendered >= lastEventFrame)
        {
            bool playing = false;
            for (const auto* voice : processor.engine.voices)
                playing = playing || voice->isPlaying();
            // Echoes and reverberation come back after the voices end, across quiet gaps.
            idleFrames = playing ? 0 : idleFrames + frames;
            // Both conditions must hold after the voices stop: 0.1 s of quiet output, 4410 frames
            // at 44100 Hz, and idle time as long as the effects ring. With a ring-out of 2 s,
            // 88200 frames, and blocks of 512, the idle time suffices after 173 blocks.
            if (playing)
                quietRun = 0;
            else if (quietRun >= quietFrames && static_cast<double> (idleFrames) >= processor.engine.effects.ringOutSeconds() * rate)
                break;
        }
    }
    settings.clipOutput = instrumentClipping;
    const double renderSeconds = secondsSince (started);
    progress.finish();
    if (! writer.finish())
        return fail (writer.errorMessage());
    const double audioSeconds = static_cast<double> (rendered) / rate;
    // When the audio itself goes to standard output, the summary moves to stderr so that it does
    // not end up inside the WAV data.
    if (! options.quiet)
        std::fprintf (options.output == "-" ? stderr : stdout,
                      "Rendered %.2f s of audio (%d Hz, %d channels) to %s in %.2f s: %.1fx real time (instrument loaded in %.2f s)\n",
                      audioSeconds, options.sampleRate, channels, options.output == "-" ? "standard output" : options.output.string().c_str(),
                      renderSeconds, renderSeconds > 0.0 ? audioSeconds / renderSeconds : 0.0, loadSeconds);
    if (clipped > 0)
    {
        // A clipped sample means peak is above 1, so the logarithm is positive here.
        const double peakDb = 20.0 * std::log10 (static_cast<double> (peak));
        // Rounded down to a tenth so that the suggestion does not fall short: with --gain 3 and a
        // peak of +1.25 dBFS, 1.75 becomes 1.7, which puts the peak just under full scale.
        std::fprintf (stderr, "orvello-render: note: %llu samples clipped (peak %+.2f dBFS); --gain %.1f would have avoided it\n",
                      static_cast<unsigned long long> (clipped), peakDb, std::floor ((options.gainDb - peakDb) * 10.0) / 10.0);
    }
    return true;
}

// Taken after render() has restored the clipping setting, so the state does not carry the render's
// temporary change. Without --save-state there is nothing to do and the step succeeds.
bool RenderSession::saveState (CKLV& processor)
{
    if (options.saveStateFile.empty())
        return true;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    std::string error;
    if (! writeOutputFile (options.saveStateFile, state.getData(), state.getSize(), error))
        return fail (error);
    return true;
}

} // namespace orvello::tools
