#pragma once

// The processor the processor fuzz targets feed: headless, prepared, with a small
// instrument loaded from a fixed path, so saved states in the corpus name it on
// every machine. One per process; the calling thread is its message thread.

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "processor/CHeadlessInteraction.h"
#include "processor/CKLV.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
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

    static const std::string& fixturePath()
    {
        static const std::string path = (std::filesystem::temp_directory_path() / "orvello-fuzz-processor" / "fixture.qdx").string();
        return path;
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

    ~FuzzProcessor() { processor.reset(); }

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

        // Parallel fuzz workers share the path: each writes its own copy and renames it in place.
        const auto scratch = fixturePath() + "." + std::to_string (getpid());
        if (writer.write (scratch))
            std::filesystem::rename (scratch, fixturePath());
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

        const auto scratch = path + "." + std::to_string (getpid());
        if (std::FILE* file = std::fopen (scratch.c_str(), "wb"))
        {
            const bool written = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
            if (std::fclose (file) == 0 && written)
                std::filesystem::rename (scratch, path);
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    CHeadlessInteraction interaction;
    juce::MemoryBlock baseline;
    juce::AudioBuffer<float> buffer { channels, blockSize };
};
} // namespace orvello::fuzz
