/*
 * Computes the samples of a playable instrument and describes them through QdxWriter, then builds
 * a short MIDI song to go with it. The constructor does all the synthesis: two tones per root key
 * go into the first group, one key-off sound into the second. Each sample is handed to a
 * SynthesizedSound owned by sounds, and the zone keeps a plain pointer to it, so the sounds must
 * outlive the writer. The song takes no state from the instrument.
 */
#include "tools/demo/DemoInstrument.h"

#include "tools/formats/InstrumentDefaults.h"
#include "tools/import/NoteName.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace orvello::tools
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double attackSeconds = 0.4;
constexpr double loopSeconds = 0.5;
constexpr int interpolationMargin = 8;

// A sum of sines starting at full amplitude steps by most of its peak within a sample at the
// top of the range: each tone rises over a few milliseconds instead, which still sounds struck.
constexpr double fadeInSeconds = 0.003;

// Sample peaks, set so that the demo song peaks near -3 dBFS.
constexpr float softPeak = 0.36f;
constexpr float hardPeak = 0.48f;

// A mono tone with its loop in frames. loopEnd is the first frame after the loop, and samples runs
// interpolationMargin frames beyond it.
struct Tone
{
    std::vector<float> samples;
    std::uint64_t loopStart = 0;
    std::uint64_t loopEnd = 0;
};

// Harmonic partials only, so the steady part repeats exactly over the loop; the bright
// attack partials fade to their steady level by the loop start.
Tone electricPianoTone (int key, bool hard)
{
    const double sr = DemoInstrument::sampleRate;
    const double frequency = 440.0 * std::pow (2.0, (key - 69) / 12.0);
    // The loop must hold a whole number of cycles in a whole number of frames, so the pitch is
    // bent slightly to fit. Key 36 is 65.406 Hz: 32.7 cycles in half a second become 33, those
    // take 22250 frames, and the tuned frequency is 65.4067 Hz.
    const double cycles = std::max (1.0, std::round (frequency * loopSeconds));
    const auto loopFrames = static_cast<std::uint64_t> (std::lround (cycles * sr / frequency));
    const double tunedFrequency = cycles * sr / static_cast<double> (loopFrames);
    const auto attackFrames = static_cast<std::uint64_t> (attackSeconds * sr);

    Tone tone;
    tone.loopStart = attackFrames;
    tone.loopEnd = attackFrames + loopFrames;
    // The frames past loopEnd go on with the same steady wave, so they match the frames after
    // loopStart and a read across the loop's end meets no jump.
    tone.samples.assign (static_cast<std::size_t> (tone.loopEnd + interpolationMargin), 0.0f);

    static const double steadySoft[] = { 1.0, 0.22, 0.06, 0.02, 0.0, 0.0, 0.0, 0.0 };
    static const double attackSoft[] = { 1.1, 0.45, 0.18, 0.08, 0.04, 0.0, 0.0, 0.0 };
    static const double steadyHard[] = { 1.0, 0.38, 0.14, 0.06, 0.02, 0.0, 0.0, 0.0 };
    static const double attackHard[] = { 1.3, 0.9, 0.55, 0.35, 0.2, 0.12, 0.25, 0.1 };
    const double* steady = hard ? steadyHard : steadySoft;
    const double* attack = hard ? attackHard : attackSoft;

    // Higher partials fall faster; g runs from 1 at the start to exactly 0 at the loop start.
    auto fade = [&] (double t, int partial)
    {
        if (t >= attackSeconds)
            return 0.0;
        // The first partial has a time constant of 0.12 s, the eighth 0.12 / 5.2, about 0.023 s.
        // Subtracting end and rescaling removes the remainder that a bare exponential would leave
        // as a step at the loop start.
        const double tau = 0.12 / (1.0 + 0.6 * partial);
        const double end = std::exp (-attackSeconds / tau);
        return (std::exp (-t / tau) - end) / (1.0 - end);
    };

    // A fixed seed per key makes the output the same on each run, while different roots get
    // different knocks.
    std::uint32_t noise = 0x12345678u + static_cast<std::uint32_t> (key);
    double thump = 0.0;
    for (std::size_t n = 0; n < tone.samples.size(); ++n)
    {
        const double t = static_cast<double> (n) / sr;
        double value = 0.0;
        for (int partial = 0; partial < 8; ++partial)
        {
            const double f = tunedFrequency * (partial + 1);
            // Partials above half the sample rate would fold back as false tones. The highest
            // root, 2093 Hz, has its eighth partial at 16744 Hz, still under this limit of 19845
            // Hz.
            if (f > 0.45 * sr)
                break;
            const double amplitude = steady[partial] + (attack[partial] - steady[partial]) * fade (t, partial);
            value += amplitude * std::sin (twoPi * f * static_cast<double> (n) / sr);
        }
        // The hammer's knock: filtered noise over the first 15 ms.
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double> (noise >> 8) / 8388608.0 - 1.0;
        thump += 0.08 * (white - thump);
        if (t < 0.015)
            value += (hard ? 0.9 : 0.35) * thump * (1.0 - t / 0.015);
        tone.samples[n] = static_cast<float> (value);
    }
    // The peak is taken before the fade-in is applied; the floor of 1.0e-6 keeps a silent tone
    // from dividing by zero.
    float peak = 0.0f;
    for (const float v : tone.samples)
        peak = std::max (peak, std::abs (v));
    const float gain = (hard ? hardPeak : softPeak) / std::max (peak, 1.0e-6f);
    const auto fadeFrames = static_cast<std::size_t> (fadeInSeconds * sr);
    for (std::size_t n = 0; n < tone.samples.size(); ++n)
    {
        // Half a cosine from 0 to 1 over 132 frames; frame 66 is at 0.5.
        const double rise = n < fadeFrames ? 0.5 - 0.5 * std::cos (twoPi * 0.5 * static_cast<double> (n) / static_cast<double> (fadeFrames)) : 1.0;
        tone.samples[n] *= gain * static_cast<float> (rise);
    }
    return tone;
}

// A dying 90 Hz sine plus low-passed noise, both under a decay with a 30 ms time constant. After
// 120 ms that decay is down to about 2%, so the sample can simply end.
std::vector<float> keyOffThump()
{
    const double sr = DemoInstrument::sampleRate;
    std::vector<float> samples (static_cast<std::size_t> (0.12 * sr));
    std::uint32_t noise = 0xC0FFEEu;
    double low = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n)
    {
        const double t = static_cast<double> (n) / sr;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double> (noise >> 8) / 8388608.0 - 1.0;
        low += 0.03 * (white - low);
        const double body = std::sin (twoPi * 90.0 * t) * std::exp (-t / 0.025);
        samples[n] = static_cast<float> ((0.5 * body + 2.0 * low) * std::exp (-t / 0.03) * 0.5);
    }
    return samples;
}
} // namespace

DemoInstrument::DemoInstrument()
{
    // This replaces the whole description, so it comes before any field is set.
    instrument = InstrumentDefaults::instrument();
    instrument.name = "Demo Electric Piano";
    instrument.vendor = "Orvello";
    instrument.extraText = "Synthesised by orvello-demo";
    instrument.embedSamples = true;
    auto& settings = instrument.settings;
    settings.streamAs16Bit = settings.storedStreamAs16Bit = 1;
    settings.streaming = settings.storedStreaming = 0;
    settings.polyphony = settings.storedPolyphony = 64;
    settings.instrumentColour = 0xFF2E5E8Cu;

    QdxWriter::Group tines;
    tines.name = "Tines";
    tines.record = InstrumentDefaults::groupRecord();
    tines.record.active = 1;
    for (int root = lowestRoot; root <= highestRoot; root += 3)
    {
        for (const bool hard : { false, true })
        {
            Tone tone = electricPianoTone (root, hard);
            QdxWriter::Zone zone;
            zone.samplePath = "tines/" + NoteName::nameOf (root) + (hard ? "_ff" : "_pp");
            zone.record = InstrumentDefaults::zoneRecord();
            zone.record.rootKey = root;
            // Each zone reaches one key to either side of its root, so root 39 covers 38 to 40 and
            // no key is left out; the outermost zones stretch to 0 and 127.
            zone.record.keyLow = root == lowestRoot ? 0 : root - 1;
            zone.record.keyHigh = root == highestRoot ? 127 : root + 1;
            zone.record.velocityLow = hard ? layerSplitVelocity : 1;
            zone.record.velocityHigh = hard ? 127 : layerSplitVelocity - 1;
            zone.record.playMode = 2;
            zone.record.startFrame = 0;
            // The index of the last frame. It is taken here because the samples are moved away
            // below, and their size with them.
            zone.record.endFrame = tone.samples.size() - 1;
            zone.record.loopStart = tone.loopStart;
            zone.record.loopEnd = tone.loopEnd;
            zone.record.decay = 3500.0f;
            zone.record.sustainDb = -20.0f;
            zone.record.release = 350.0f;
            // The sound lives on the heap, so the pointer the zone takes stays valid when sounds
            // grows.
            sounds.push_back (std::make_unique<SynthesizedSound> (std::move (tone.samples), sampleRate));
            zone.sound = sounds.back().get();
            tines.zones.push_back (std::move (zone));
        }
    }
    instrument.groups.push_back (std::move (tines));

    QdxWriter::Group release;
    release.name = "Key release";
    release.record = InstrumentDefaults::groupRecord();
    release.record.active = 1;
    release.record.releaseTrigger = 1;
    // A key's knock on release does not fade with the time it was held; the song's chords are
    // held for a bar.
    release.record.releaseTriggerDecay = 0.0f;
    release.record.volumeDb = -6.0f;
    QdxWriter::Zone thump;
    thump.samplePath = "release/key-off";
    sounds.push_back (std::make_unique<SynthesizedSound> (keyOffThump(), sampleRate));
    thump.sound = sounds.back().get();
    thump.record = InstrumentDefaults::zoneRecord();
    thump.record.rootKey = 60;
    thump.record.keyLow = 0;
    thump.record.keyHigh = 127;
    thump.record.velocityLow = 0;
    thump.record.velocityHigh = 127;
    thump.record.endFrame = sounds.back()->frameCount() - 1;
    thump.record.loopEnd = thump.record.endFrame;
    thump.record.fixedPitch = 1;
    thump.record.release = 60.0f;
    release.zones.push_back (std::move (thump));
    instrument.groups.push_back (std::move (release));
}

bool DemoInstrument::write (const std::filesystem::path& file) { return instrument.write (file.string()); }

bool DemoSong::write (const std::filesystem::path& file)
{
    constexpr int ticksPerQuarter = 480;
    constexpr int bar = 4 * ticksPerQuarter;
    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (juce::MidiMessage::textMetaEvent (3, "Orvello demo"), 0);
    tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    // Tempo is given in microseconds per quarter note: 92 beats a minute is 652173. From the
    // fourth bar it is 789473, for 76 beats.
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (60000000 / 92), 0);
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent (60000000 / 76), 3 * bar);
    tempoTrack.addEvent (juce::MidiMessage::endOfTrack(), 5 * bar);

    juce::MidiMessageSequence piano;
    piano.addEvent (juce::MidiMessage::textMetaEvent (3, "Electric piano"), 0);
    // Chord velocities run from 64 to 82, so with the split at 80 the fourth note of a chord plays
    // the hard layer. Notes stop short of the next one: key 55 of the first chord ends at tick
    // 1888 and starts again at 1928, so its note-off cannot cut the new note.
    auto note = [&piano] (int key, int velocity, double start, double length)
    {
        piano.addEvent (juce::MidiMessage::noteOn (1, key, static_cast<juce::uint8> (velocity)), start);
        piano.addEvent (juce::MidiMessage::noteOff (1, key), start + length);
    };
    // Cmaj9, Am9, Dm9, G13, then Cmaj9 held.
    const int chords[5][4] = { { 48, 55, 59, 62 }, { 45, 55, 59, 60 }, { 50, 57, 60, 64 }, { 43, 53, 57, 64 }, { 48, 55, 59, 62 } };
    // No sustain pedal: the release group sounds only on note-offs with the pedal up.
    for (int b = 0; b < 5; ++b)
        for (int i = 0; i < 4; ++i)
            note (chords[b][i], 64 + 6 * i, b * bar + 8 * i, b == 4 ? 2 * bar : bar - 40);
    // Key, start and length, the last two in quarters. Notes starting on a bar line get velocity
    // 112, the others 96.
    const int melody[][3] = { { 76, 0, 2 }, { 74, 2, 1 }, { 72, 3, 1 }, { 72, 4, 3 }, { 71, 7, 1 }, { 69, 8, 2 },
                              { 72, 10, 1 }, { 76, 11, 1 }, { 79, 12, 2 }, { 77, 14, 1 }, { 74, 15, 1 }, { 76, 16, 4 } };
    for (const auto& m : melody)
        note (m[0], 96 + (m[1] % 4 == 0 ? 16 : 0), m[1] * ticksPerQuarter, m[2] * ticksPerQuarter - 30);
    piano.addEvent (juce::MidiMessage::endOfTrack(), 6 * bar);
    piano.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (tempoTrack);
    midi.addTrack (piano);
    juce::File target (juce::String::fromUTF8 (std::filesystem::absolute (file).string().c_str()));
    // The stream would append to an existing file, so the old one goes first.
    target.deleteFile();
    juce::FileOutputStream stream (target);
    // Flushing before asking for the status brings out errors that buffered data would still hide.
    return stream.openedOk() && midi.writeTo (stream, 1) && (stream.flush(), stream.getStatus().wasOk());
}

} // namespace orvello::tools
