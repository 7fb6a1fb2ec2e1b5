#include "tools/render/RenderSession.h"

#include "engine/MInstrument.h"
#include "processor/CHeadlessInteraction.h"
#include "processor/CKLV.h"
#include "tools/formats/InstrumentFileParser.h"
#include "tools/cli/ProgressBar.h"
#include "tools/import/SampleZone.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

namespace orvello::tools
{
namespace
{
const char* const usage =
    "usage: orvello-render [options] INSTRUMENT.qdx INPUT.mid OUTPUT.wav\n"
    "  --sample-rate HZ     output rate (default 44100)\n"
    "  --block-size N       host block size in samples (default 512)\n"
    "  --tail SECONDS       rendering after the last MIDI event (default 2)\n"
    "  --buses B            the first B stereo buses, Main first, as 2*B channels (1..16, default 1)\n"
    "  --bits 16|24|32f     sample format (default 32f)\n"
    "  --seed N             seed of the random zone choice (default: the time)\n"
    "  --state FILE         plug-in state to restore; its settings apply to INSTRUMENT\n"
    "  --save-state FILE    write the plug-in state after rendering\n"
    "  --param ID=VALUE     set a host parameter in real units (repeatable)\n"
    "  --quiet              no progress bar\n";

constexpr int loadTimeoutMs = 10 * 60 * 1000;

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

RenderSession::RenderSession()
    : commandLine ({ "--sample-rate", "--block-size", "--tail", "--buses", "--bits", "--seed", "--state", "--save-state", "--param" },
                   { "--quiet", "--help" })
{
}

bool RenderSession::fail (const std::string& message)
{
    std::fprintf (stderr, "orvello-render: %s\n", message.c_str());
    return false;
}

int RenderSession::run (int argc, const char* const* argv)
{
    if (! commandLine.parse (argc, argv, { "--param" }) || commandLine.has ("--help") || commandLine.positionals().size() != 3)
    {
        if (! commandLine.errorMessage().empty())
            fail (commandLine.errorMessage());
        else if (! commandLine.has ("--help"))
            fail ("give INSTRUMENT.qdx, INPUT.mid and OUTPUT.wav");
        std::fputs (usage, commandLine.has ("--help") ? stdout : stderr);
        return commandLine.has ("--help") ? 0 : 2;
    }
    if (! readOptions())
        return 2;

    // Everything that can be checked before the processor exists fails fast, with the file named.
    InstrumentFileParser parser;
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
    if (! writer.open (options.output, 2 * options.buses, options.sampleRate, options.format))
        return fail (writer.errorMessage()), 1;

    CHeadlessInteraction interaction;
    CKLV processor (&interaction);
    if (! prepare (processor) || ! load (processor, interaction) || ! applyParameters (processor) || ! render (processor)
        || ! saveState (processor))
        return 1;
    return 0;
}

bool RenderSession::readOptions()
{
    options.instrument = commandLine.positionals()[0];
    options.midi = commandLine.positionals()[1];
    options.output = commandLine.positionals()[2];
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
    options.stateFile = commandLine.value ("--state");
    options.saveStateFile = commandLine.value ("--save-state");
    options.quiet = commandLine.has ("--quiet");
    return true;
}

bool RenderSession::prepare (CKLV& processor)
{
    auto layout = processor.getBusesLayout();
    for (int bus = 0; bus < layout.outputBuses.size(); ++bus)
        layout.outputBuses.getReference (bus) = bus < options.buses ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    if (! processor.setBusesLayout (layout))
        return fail ("the processor refuses " + std::to_string (options.buses) + " output buses");
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
    processor.prepareToPlay (options.sampleRate, options.blockSize);
    return true;
}

bool RenderSession::load (CKLV& processor, CHeadlessInteraction& interaction)
{
    const auto started = std::chrono::steady_clock::now();
    // The processor starts by loading the first instrument of its default folder; let that finish.
    processor.waitUntilIdle (loadTimeoutMs);

    juce::MemoryBlock stateBlock;
    if (! options.stateFile.empty())
    {
        std::ifstream stream (options.stateFile, std::ios::binary);
        const std::string blob ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
        if (! stream && ! stream.eof())
            return fail ("cannot read " + options.stateFile);
        const auto zero = blob.find ('\0');
        if (blob.empty() || zero == std::string::npos)
            return fail (options.stateFile + " is not a plug-in state (no instrument path)");
        stateBlock.append (blob.data() + zero + 1, blob.size() - zero - 1);
    }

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
    loadSeconds = secondsSince (started);
    return true;
}

bool RenderSession::applyParameters (CKLV& processor)
{
    for (const auto& assignment : commandLine.values ("--param"))
    {
        const auto equals = assignment.rfind ('=');
        double value = 0.0;
        if (equals == std::string::npos || ! parseNumber (assignment.substr (equals + 1), value))
            return fail ("--param takes ID=VALUE with a number, not " + assignment);
        const juce::String id (assignment.substr (0, equals));
        juce::RangedAudioParameter* parameter = nullptr;
        for (auto* candidate : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate); ranged != nullptr && ranged->paramID == id)
                parameter = ranged;
        if (parameter == nullptr)
            return fail ("no parameter with ID \"" + id.toStdString() + "\"");
        const auto& range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end)
            return fail ("parameter \"" + id.toStdString() + "\" takes " + std::to_string (range.start) + " to "
                         + std::to_string (range.end) + ", not " + assignment.substr (equals + 1));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
    }
    return true;
}

bool RenderSession::render (CKLV& processor)
{
    MInstrument::seedRandom (options.seeded ? options.seed : static_cast<unsigned> (std::time (nullptr)));
    const auto& messages = events.messages();
    const double rate = options.sampleRate;
    const auto totalFrames = static_cast<std::int64_t> (std::ceil ((events.lastMessageSeconds() + options.tailSeconds) * rate));
    const int channels = 2 * options.buses;
    if (! WavFileWriter::fits (static_cast<std::uint64_t> (totalFrames), channels, options.format))
        return fail ("cannot write " + options.output.string() + ": the song and tail are longer than a WAV file can hold");
    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (! options.quiet);
    std::size_t next = 0;
    const auto started = std::chrono::steady_clock::now();
    for (std::int64_t blockStart = 0; blockStart < totalFrames; blockStart += options.blockSize)
    {
        const int frames = static_cast<int> (std::min<std::int64_t> (options.blockSize, totalFrames - blockStart));
        midi.clear();
        for (; next < messages.size(); ++next)
        {
            const auto position = static_cast<std::int64_t> (std::llround (messages[next].seconds * rate));
            if (position >= blockStart + frames)
                break;
            midi.addEvent (messages[next].bytes, messages[next].size, static_cast<int> (std::max<std::int64_t> (0, position - blockStart)));
        }
        buffer.setSize (channels, frames, false, false, true);
        buffer.clear();
        processor.processBlock (buffer, midi);
        if (! writer.append (buffer.getArrayOfReadPointers(), frames))
            return fail (writer.errorMessage());
        progress.update (static_cast<std::uint64_t> (blockStart + frames), static_cast<std::uint64_t> (totalFrames));
    }
    const double renderSeconds = secondsSince (started);
    progress.finish();
    if (! writer.finish())
        return fail (writer.errorMessage());
    const double audioSeconds = static_cast<double> (totalFrames) / rate;
    std::printf ("Rendered %.2f s of audio (%d Hz, %d channels) to %s in %.2f s: %.1fx real time (instrument loaded in %.2f s)\n",
                 audioSeconds, options.sampleRate, channels, options.output.string().c_str(), renderSeconds,
                 renderSeconds > 0.0 ? audioSeconds / renderSeconds : 0.0, loadSeconds);
    return true;
}

bool RenderSession::saveState (CKLV& processor)
{
    if (options.saveStateFile.empty())
        return true;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    juce::File target (juce::String::fromUTF8 (std::filesystem::absolute (options.saveStateFile).string().c_str()));
    if (! target.replaceWithData (state.getData(), state.getSize()))
        return fail ("cannot write " + options.saveStateFile);
    return true;
}

} // namespace orvello::tools
