// Renders of busy scenes (stealing, glide, bend, every LFO destination, the filter,
// auxiliary buses, memory and streamed voices, odd block sizes) must keep every bit:
// each 2048-frame chunk of every channel is compared with a digest kept in
// tests/engine/data/render-digests.txt. ORVELLO_REGENERATE_DIGESTS=1 rewrites the
// file from the current engine (only after a change meant to alter the audio).

#include "engine/MInstrument.h"
#include "platform/CpuFeatures.h"
#include "tests/engine/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvello::test
{
namespace
{
// renderScene copies a row into the engine settings, the generated wave files and the buffer
// layout, so each row fixes one path through the renderer.
struct Scene
{
    // Part of each digest line, so renaming a scene makes its stored digests mismatch.
    const char* name;
    bool streaming;
    bool sixteenBit;
    int sampleChannels;
    int interpolation;
    int polyphony;
    int voiceMode;        // 0 poly, 1 mono, 2 legato
    int lfoDestination;   // 0 none, 1 pitch, 2 expression, 3 pan
    int filterType;
    // Frames asked for per render call; 7 or 500 let events fall at uneven places in a block, and
    // 1 renders frame by frame.
    int blockSize;
    // With 2 there is only the main pair. The high group is routed to bus 2, which is channels 4
    // and 5, so it needs 6 channels to be heard there.
    int outputChannels;
};

// Digests are compared by position in table order, so adding, removing or moving a row shifts the
// stored lines that follow. The rows have 50 output channels together, which makes 600 lines at 12
// chunks per channel.
constexpr Scene scenes[] = {
    { "memory-int16-stereo-high", false, true, 2, 2, 12, 0, 1, 1, 64, 6 },
    { "memory-int16-mono-mid", false, true, 1, 1, 12, 0, 2, 0, 500, 2 },
    { "memory-float-stereo-low-mono-glide", false, false, 2, 0, 12, 1, 3, 2, 1, 4 },
    { "memory-int16-stereo-high-few-voices", false, true, 2, 2, 4, 0, 1, 0, 128, 6 },
    { "streamed-int16-stereo-high", true, true, 2, 2, 12, 0, 1, 1, 64, 6 },
    { "streamed-float-mono-mid", true, false, 1, 1, 12, 0, 2, 0, 300, 2 },
    { "streamed-int16-stereo-low-legato", true, true, 2, 0, 12, 2, 3, 0, 128, 4 },
    // Without LFO depth the pitch only moves with the bend: voices then read frames in pairs.
    { "memory-int16-stereo-high-no-lfo", false, true, 2, 2, 12, 0, 0, 1, 64, 6 },
    { "memory-float-mono-mid-no-lfo", false, false, 1, 1, 12, 0, 0, 0, 100, 2 },
    { "memory-float-stereo-low-few-voices-no-lfo", false, false, 2, 0, 4, 0, 0, 2, 512, 4 },
    { "memory-int16-mono-high-no-lfo", false, true, 1, 2, 12, 0, 0, 0, 7, 2 },
    { "streamed-int16-stereo-high-no-lfo", true, true, 2, 2, 12, 0, 0, 0, 64, 6 },
};

// Half a second at the 48000 Hz that renderScene sets; sceneEvents places its last events by
// counting back from here.
constexpr int sceneFrames = 24000;
// Eleven full chunks cover 22528 frames, and a twelfth holds the remaining 1472.
constexpr int chunkFrames = 2048;

// Returns interleaved frames. Channel c plays hz times c + 1, so a stereo file made with 220 Hz
// has 440 Hz on its second channel. The sine and the noise together stay within 13000 either way,
// inside the int16 range.
std::vector<std::int16_t> toneSamples (std::uint64_t frames, int channels, double hz, std::uint32_t seed)
{
    std::vector<std::int16_t> samples;
    std::uint32_t state = seed;
    for (std::uint64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // The generator relies on unsigned arithmetic wrapping at 2^32. Its top 16 bits give
            // noise from -0.5 up to just below 0.5.
            state = state * 1664525u + 1013904223u;
            const double noise = (double) (state >> 16) / 65536.0 - 0.5;
            samples.push_back ((std::int16_t) (12000.0 * std::sin (2.0 * M_PI * hz * (double) f / 44100.0 * (c + 1)) + 2000.0 * noise));
        }
    return samples;
}

/** Note events, bends and controllers (expression, sustain, envelope scales) at fixed
    frames, the same for every scene. */
std::vector<std::pair<int, EngineEvent>> sceneEvents()
{
    std::vector<std::pair<int, EngineEvent>> events;
    // Leaves event.position at zero; renderScene fills it in once the block boundaries are known.
    auto add = [&events] (int frame, int status, int data1, int data2) {
        EngineEvent event {};
        event.status = (std::uint8_t) status;
        event.data1 = (std::uint8_t) data1;
        event.data2 = (std::uint8_t) data2;
        events.emplace_back (frame, event);
    };
    std::uint32_t state = 99;
    // Draws 0 to range - 1 from the upper bits, because the low bits of such a generator repeat
    // quickly. Each call advances the shared state, so adding or dropping one changes the events
    // after it and with them the digests.
    auto next = [&state] (int range) {
        state = state * 1103515245u + 12345u;
        return (int) ((state >> 16) % (unsigned) range);
    };
    std::vector<int> held;
    // Notes start 37 to 436 frames apart and stop before frame 20000, which leaves the end of the
    // scene for releases.
    for (int frame = 3; frame < sceneFrames - 4000; frame += 37 + next (400))
    {
        // Notes 36 to 83 reach both zones: 36 to 59 only the low one, 60 to 70 both, 71 to 83 only
        // the high one.
        const int note = 36 + next (48);
        // Velocity starts at 1 because a MIDI note-on with velocity 0 counts as a note-off.
        add (frame, 0x90, note, 1 + next (127));
        held.push_back (note);
        // A sixth held note forces the oldest one off; otherwise a one-in-three draw does. The
        // draw is skipped when the size test already holds, which is part of the fixed sequence.
        if (held.size() > 5 || next (3) == 0)
        {
            add (frame + next (300), 0x80, held.front(), 0);
            held.erase (held.begin());
        }
        if (next (5) == 0)
            add (frame + next (50), 0xE0, next (128), next (128));
        if (next (7) == 0)
            add (frame + next (50), 0xB0, 11, next (128));
        if (next (11) == 0)
            add (frame + next (50), 0xB0, 64, next (2) * 127);
        // The envelope-scale controllers, whose derivation is deferred to the voices.
        if (next (13) == 0)
        {
            static constexpr int scales[] = { 72, 73, 75, 76 };
            add (frame + next (50), 0xB0, scales[next (4)], next (128));
        }
    }
    // The random events end by frame 19999 + 299 = 20298, so this pedal-up at 20500 is the last
    // word on the pedal, and the note-offs at 21000 are not held back by it.
    add (sceneFrames - 3500, 0xB0, 64, 0);
    for (int note : held)
        add (sceneFrames - 3000, 0x80, note, 0);
    // Note-offs and controllers were added ahead of later note-ons, but renderScene walks the list
    // once, forwards. A stable sort keeps events on the same frame in the order they were added.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return events;
}

class RenderDigest : public ::testing::Test
{
protected:
    // Plays sceneEvents through a new engine, block by block, and returns one digest line per
    // channel and chunk. The new engine keeps voice and filter state of one scene out of the next.
    std::vector<std::string> renderScene (const Scene& scene)
    {
        // The channel count in the name keeps mono and stereo files apart; scenes with the same
        // count rewrite the same samples.
        const auto looped = folder.file ("looped" + std::to_string (scene.sampleChannels) + ".wav");
        const auto shot = folder.file ("shot" + std::to_string (scene.sampleChannels) + ".wav");
        writeWaveFile (looped, scene.sampleChannels, 44100, toneSamples (30000, scene.sampleChannels, 220.0, 1));
        writeWaveFile (shot, scene.sampleChannels, 44100, toneSamples (5000, scene.sampleChannels, 331.0, 2));

        MInstrument engine;
        engine.sampleRate = 48000.0f;
        auto& s = engine.settings;
        s.streaming = scene.streaming ? 1 : 0;
        s.streamAs16Bit = scene.sixteenBit ? 1 : 0;
        s.streamBufferFrames = 4096;
        s.polyphony = scene.polyphony;
        s.interpolation = scene.interpolation;
        s.voiceMode = scene.voiceMode;
        s.glideTime = 30.0f;
        s.lfoDestination = scene.lfoDestination;
        s.lfoDepth = scene.lfoDestination == 0 ? 0.0f : 0.4f;
        s.lfoRate = 5.0f;
        s.lfoWaveform = 1;
        s.filterType = scene.filterType;
        s.filterCutoff = 0.3f;
        s.clipOutput = 1;
        engine.renderingOffline = true;
        // Streaming, sample format and polyphony are set above so that the voices are rebuilt with
        // them.
        engine.rebuildVoices();
        engine.clearInstrument();

        auto* low = engine.addGroup ("low");
        auto* high = engine.addGroup ("high");
        high->outputBus = 2;
        high->pan = 0.3f;
        high->volumeDb = -3.0f;
        engine.activateGroup (low);
        engine.activateGroup (high);

        auto addZone = [&engine] (MGroup* group, const std::string& path, int keyLow, int keyHigh, int playMode) {
            auto* zone = new MZone (engine);
            EXPECT_TRUE (zone->openSound (path, nullptr, 0));
            zone->keyLow = keyLow;
            zone->keyHigh = keyHigh;
            zone->velocityHigh = 127;
            zone->rootKey = 60;
            zone->playMode = playMode;
            zone->attack = 5.0f;
            zone->decay = 40.0f;
            zone->sustainDb = -6.0f;
            zone->release = 60.0f;
            // These points fit the 30000-frame looped file but run past the 5000-frame shot, so
            // validatePoints follows once the fields are set and before the engine gets the zone.
            zone->loopStart = 2000;
            zone->loopEnd = 27000;
            zone->validatePoints();
            engine.addZone (group, zone);
        };
        addZone (low, looped, 0, 70, 2);
        addZone (high, shot, 60, 127, 0);
        low->updateZones();
        high->updateZones();
        engine.applySettings();

        const auto events = sceneEvents();
        std::vector<std::vector<float>> channels ((size_t) scene.outputChannels, std::vector<float> ((size_t) scene.blockSize));
        std::vector<float*> pointers;
        for (auto& channel : channels)
            pointers.push_back (channel.data());
        std::vector<std::vector<float>> rendered ((size_t) scene.outputChannels);

        size_t nextEvent = 0;
        std::vector<EngineEvent> block;
        for (int frame = 0; frame < sceneFrames; frame += scene.blockSize)
        {
            // The last block is shorter when the size does not divide 24000: at 7 frames, 3428
            // blocks cover 23996 and 4 remain.
            const int n = std::min (scene.blockSize, sceneFrames - frame);
            block.clear();
            for (; nextEvent < events.size() && events[nextEvent].first < frame + n; ++nextEvent)
            {
                auto event = events[nextEvent].second;
                // Positions count from the start of the block: the event on frame 3 has position 3
                // in a 64-frame block, but 0 in the fourth one-frame block.
                event.position = events[nextEvent].first - frame;
                block.push_back (event);
            }
            engine.render (pointers.data(), scene.outputChannels, n, block.data(), (int) block.size());
            // Copies n frames only, since the tail of a short last block still holds samples of
            // the block before.
            for (size_t c = 0; c < channels.size(); ++c)
                rendered[c].insert (rendered[c].end(), channels[c].begin(), channels[c].begin() + n);
        }

        auto sounds = [&rendered] (size_t c) {
            return std::any_of (rendered[c].begin(), rendered[c].end(), [] (float v) { return v != 0.0f; });
        };
        // Silence would give stable digests too, so the scene must be heard. These are EXPECT
        // checks because a fatal assertion needs a function returning void.
        EXPECT_TRUE (sounds (0)) << scene.name;
        if (scene.outputChannels >= 6)
        {
            EXPECT_TRUE (sounds (4)) << scene.name << ": the routed group reaches its bus";
        }

        std::vector<std::string> digests;
        for (size_t c = 0; c < rendered.size(); ++c)
            for (int chunk = 0; chunk * chunkFrames < sceneFrames; ++chunk)
            {
                // 64-bit FNV-1a, restarted for each chunk, so a mismatch names the channel and the
                // 2048-frame range where the audio changed.
                std::uint64_t hash = 14695981039346656037ull;
                const int end = std::min (sceneFrames, (chunk + 1) * chunkFrames);
                for (int i = chunk * chunkFrames; i < end; ++i)
                {
                    std::uint32_t bits;
                    // Hashing the bit pattern tells apart values that compare equal, such as 0.0
                    // and -0.0. The bytes are taken lowest first by shifting, whatever the
                    // machine's byte order.
                    std::memcpy (&bits, &rendered[c][(size_t) i], sizeof (bits));
                    for (int b = 0; b < 4; ++b)
                        hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
                }
                std::ostringstream line;
                line << scene.name << " channel " << c << " chunk " << chunk << ' ' << std::hex << hash;
                digests.push_back (line.str());
            }
        return digests;
    }

    TemporaryFolder folder;
};

// A file that cannot be opened gives an empty list, which the size checks in the tests report.
std::vector<std::string> storedDigests()
{
    std::ifstream in (std::string (ORVELLO_SOURCE_DIR) + "/tests/engine/data/render-digests.txt");
    std::vector<std::string> expected;
    for (std::string line; std::getline (in, line);)
        expected.push_back (line);
    return expected;
}

TEST_F (RenderDigest, EveryChunkKeepsItsBits)
{
    const std::string path = std::string (ORVELLO_SOURCE_DIR) + "/tests/engine/data/render-digests.txt";
    std::vector<std::string> all;
    for (const auto& scene : scenes)
    {
        const auto digests = renderScene (scene);
        all.insert (all.end(), digests.begin(), digests.end());
    }

    // The variable only has to exist; its value is not read. The skip returns from the test, so
    // nothing is compared in a run that rewrites the file.
    if (std::getenv ("ORVELLO_REGENERATE_DIGESTS") != nullptr)
    {
        std::ofstream out (path, std::ios::trunc);
        for (const auto& line : all)
            out << line << '\n';
        GTEST_SKIP() << "digests rewritten";
    }

    const auto expected = storedDigests();
    ASSERT_EQ (expected.size(), all.size()) << path;
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ (all[i], expected[i]);
}

// The loops for CPUs with 256-bit vectors and those for any x86-64 give the same bits.
TEST_F (RenderDigest, BaselineVectorsGiveTheSameBits)
{
    if (! orvello::platform::wideVectorsAvailable())
        GTEST_SKIP() << "this CPU runs the baseline loops in the other test already";
    orvello::platform::limitToBaselineVectors (true);
    std::vector<std::string> all;
    for (const auto& scene : scenes)
    {
        const auto digests = renderScene (scene);
        all.insert (all.end(), digests.begin(), digests.end());
    }
    // Lifted before the assertions, because a failing ASSERT_EQ returns at once and would leave
    // the limit on for later tests.
    orvello::platform::limitToBaselineVectors (false);

    // Both vector paths are held to the same stored lines, so this test needs no digests of its
    // own.
    const auto expected = storedDigests();
    ASSERT_EQ (expected.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ (all[i], expected[i]);
}
} // namespace
} // namespace orvello::test
