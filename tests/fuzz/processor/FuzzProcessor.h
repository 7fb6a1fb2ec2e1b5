#pragma once

// The processor the processor fuzz targets feed: headless, prepared, with a small
// instrument loaded from a folder of the process's own in the temporary folder. Saved
// states in the corpus name the fixture by the folder it was recorded in; inputs are
// mapped to this process's folder, so the corpus means the same on every machine. One
// per process; the calling thread is its message thread.

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "processor/CHeadlessInteraction.h"
#include "processor/CKLV.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvello::fuzz
{
class FuzzProcessor
{
public:
    static constexpr double sampleRate = 44100.0;
    static constexpr int blockSize = 512;
    static constexpr int channels = 32;

    static FuzzProcessor& instance()
    {
        static FuzzProcessor shared;
        return shared;
    }

    /** The folder the corpus's saved states name the fixture in. */
    static constexpr std::string_view recordedFolder = "/tmp/orvello-fuzz-processor/";

    static const std::string& fixturePath()
    {
        static const std::string path = makeFolder() + "/fixture.qdx";
        return path;
    }

    /** The input with a leading fixture path of the recorded folder moved to this process's. */
    static std::vector<std::uint8_t> withRunFolder (const std::uint8_t* data, std::size_t size)
    {
        return replacePrefix (data, size, recordedFolder, runFolder());
    }

    /** A saved state naming this process's fixture, as the corpus records it. */
    static std::vector<std::uint8_t> withRecordedFolder (const juce::MemoryBlock& state)
    {
        return replacePrefix (static_cast<const std::uint8_t*> (state.getData()), state.getSize(), runFolder(), recordedFolder);
    }

    /** Waits for the load and state jobs; false when they hang (a finding). */
    bool settle() { return processor->waitUntilIdle (5000); }

    /** Puts the fixture back when an input loaded something else or failed a load, and
        its saved state, so that each input meets the same processor. */
    void restoreFixture()
    {
        if (processor->getLoadedPath() != juce::String (fixturePath()) || processor->getRequestedPath() != processor->getLoadedPath())
            processor->loadInstrument (-1, juce::String (fixturePath()), {}, false);
        if (baseline.getSize() > 0)
            processor->setStateInformation (baseline.getData(), (int) baseline.getSize());
        settle();
    }

    /** Renders one block; traps on output no clipped render can give. */
    void render (juce::MidiBuffer& midi, int frames)
    {
        buffer.setSize (channels, frames, false, false, true);
        processor->processBlock (buffer, midi);
        const bool clipped = processor->engine.settings.clipOutput != 0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* samples = buffer.getReadPointer (c);
            for (int i = 0; i < frames; ++i)
                if (const float sample = samples[i]; ! std::isfinite (sample) || (clipped && std::abs (sample) > 1.0f))
                {
                    std::fprintf (stderr, "output %g at channel %d, frame %d\n", (double) sample, c, i);
                    __builtin_trap();
                }
        }
    }

    /** Silences the notes and controllers an input left behind. */
    void quiet()
    {
        juce::MidiBuffer midi;
        for (int channel = 1; channel <= 16; ++channel)
        {
            midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, 8192), 0);
        }
        processor->reset();
        render (midi, 16);
    }

    std::unique_ptr<CKLV> processor;

    ~FuzzProcessor()
    {
        processor.reset();
        std::error_code ignored;
        std::filesystem::remove_all (std::filesystem::path (fixturePath()).parent_path(), ignored);
    }

private:
    FuzzProcessor()
    {
        writeFixture();
        processor = std::make_unique<CKLV> (&interaction);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        restoreFixture();
        processor->getStateInformation (baseline);
    }

    static std::string makeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvello-fuzz-processor-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
        {
            std::perror ("orvello-fuzz-processor");
            std::abort();
        }
        return pattern;
    }

    static std::string runFolder() { return std::filesystem::path (fixturePath()).parent_path().string() + "/"; }

    static std::vector<std::uint8_t> replacePrefix (const std::uint8_t* data, std::size_t size, std::string_view from, std::string_view to)
    {
        std::vector<std::uint8_t> bytes (data, data + size);
        if (size >= from.size() && std::memcmp (data, from.data(), from.size()) == 0)
        {
            bytes.erase (bytes.begin(), bytes.begin() + (std::ptrdiff_t) from.size());
            bytes.insert (bytes.begin(), to.begin(), to.end());
        }
        return bytes;
    }

    // Two groups over two small mono samples, one looped; held in memory so a run
    // depends on nothing but the input.
    static void writeFixture()
    {
        const auto folder = std::filesystem::path (fixturePath()).parent_path();
        std::filesystem::create_directories (folder);
        writeSample ((folder / "tone.wav").string());

        MInstrument defaults;
        QdxWriter writer;
        writer.name = "Fuzz Fixture";
        writer.vendor = "Orvello";
        writer.settings = defaults.settings;
        writer.settings.storedStreaming = 0;
        writer.settings.storedPolyphony = 8;
        writer.layoutXml = "<player/>";
        for (int g = 0; g < 2; ++g)
        {
            QdxWriter::Group group;
            group.name = "Group " + std::to_string (g + 1);
            group.record = MGroup ("defaults").record();
            group.record.active = g == 0 ? 1 : 0;
            QdxWriter::Zone zone;
            zone.samplePath = "tone.wav";
            zone.record.rootKey = 60;
            zone.record.keyHigh = 127;
            zone.record.velocityHigh = 127;
            zone.record.endFrame = toneFrames - 1;
            zone.record.loopStart = 100;
            zone.record.loopEnd = toneFrames - 1;
            zone.record.playMode = g == 1 ? 2 : 0;
            zone.record.release = 20.0f;
            group.zones.push_back (zone);
            writer.groups.push_back (group);
        }

        writer.write (fixturePath());
    }

    static constexpr int toneFrames = 2000;

    static void writeSample (const std::string& path)
    {
        std::vector<std::int16_t> samples (toneFrames);
        for (int i = 0; i < toneFrames; ++i)
            samples[(size_t) i] = (std::int16_t) (12000.0 * std::sin (i * 0.0627));

        const auto dataBytes = (std::uint32_t) (samples.size() * 2);
        auto le32 = [] (std::uint32_t v) { return std::vector<std::uint8_t> { (std::uint8_t) v, (std::uint8_t) (v >> 8), (std::uint8_t) (v >> 16), (std::uint8_t) (v >> 24) }; };
        std::vector<std::uint8_t> bytes { 'R', 'I', 'F', 'F' };
        for (auto b : le32 (36 + dataBytes)) bytes.push_back (b);
        for (char c : std::string ("WAVEfmt ")) bytes.push_back ((std::uint8_t) c);
        const std::uint8_t format[] = { 16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a' };
        bytes.insert (bytes.end(), std::begin (format), std::end (format));
        for (auto b : le32 (dataBytes)) bytes.push_back (b);
        const auto* raw = reinterpret_cast<const std::uint8_t*> (samples.data());
        bytes.insert (bytes.end(), raw, raw + dataBytes);

        if (std::FILE* file = std::fopen (path.c_str(), "wb"))
        {
            std::fwrite (bytes.data(), 1, bytes.size(), file);
            std::fclose (file);
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    CHeadlessInteraction interaction;
    juce::MemoryBlock baseline;
    juce::AudioBuffer<float> buffer { channels, blockSize };
};
} // namespace orvello::fuzz
