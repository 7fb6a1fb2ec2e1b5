#include "engine/MDSVoice.h"
#include "tests/engine/files/FilesTestSupport.h"
#include "tests/realtime/LifecycleSupport.h"

namespace orvello::test
{
namespace
{
/** Chords struck again and again (every start posts both ring halves) and held across many
    ring halves (every half left is posted too), then released. */
std::vector<TimedMessage> heldChords (int chords, std::int64_t holdFrames)
{
    std::vector<TimedMessage> messages;
    std::int64_t frame = 5;
    for (int c = 0; c < chords; ++c)
    {
        for (int n = 0; n < 8; ++n)
        {
            const int note = 40 + (c * 5 + n * 3) % 40;
            messages.push_back ({ frame + n, juce::MidiMessage::noteOn (1, note, (juce::uint8) (60 + n * 8)) });
            messages.push_back ({ frame + holdFrames + n, juce::MidiMessage::noteOff (1, note) });
        }
        frame += holdFrames / 2;
    }
    std::stable_sort (messages.begin(), messages.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    return messages;
}

// A streamed instrument's voices start, cross their ring halves (2048 frames each) and are
// stolen while the streaming thread refills: no block takes a blocking lock, waits on a
// condition, a futex or a sleep.
TEST (StreamingRealtime, AStreamedInstrumentNeverBlocksTheAudioThread)
{
    InstrumentShelf shelf;
    HostedProcessor host;
    host.prepare (44100.0, 64);
    ASSERT_TRUE (host.load (shelf.instrument (3, true)));
    ASSERT_TRUE (host->engine.usesDiskStreaming());

    const auto output = host.render (heldChords (6, 30000), 120000, [] { return 64; });
    EXPECT_TRUE (std::any_of (output.begin(), output.end(), [] (float s) { return s != 0.0f; }));

    int crossedHalves = 0;
    for (auto* voice : host->engine.voices)
        if (auto* streamed = dynamic_cast<MDSVoice*> (voice); streamed != nullptr && streamed->requestedHalf >= 0)
            ++crossedHalves;
    EXPECT_GT (crossedHalves, 0) << "the voices left ring halves and posted their refills";

    expectRealtimeSafe (host.tally);
    if (realtimeGuardAvailable())
    {
        EXPECT_EQ (host.tally.total.contendedLocks, 0u);
        EXPECT_EQ (host.tally.mostBlockingLocks, 0u) << "a block waited for a lock";
    }
}

// The largest polyphony, every voice streaming through small rings: the blocks keep the rules.
TEST (StreamingRealtime, AThousandStreamedVoicesKeepTheAudioThreadRules)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWaveFile (folder.file ("tone.wav"), 1, 44100, noiseSamples (40000, 9)));
    QdxWriter writer;
    writer.settings = memorySettings();
    writer.settings.storedPolyphony = MInstrument::maxPolyphony;
    writer.settings.storedStreaming = 1;
    writer.settings.storedStreamBufferFrames = 1024;
    writer.settings.volumeDb = -50.0f;
    for (int layer = 0; layer < 8; ++layer)
    {
        auto group = defaultGroupRecord();
        group.active = 1;
        auto zone = zoneRecordFor (40000, 0, 127);
        zone.rootKey = 127;
        writer.groups.push_back ({ "layer", group, { { "tone.wav", zone, nullptr } } });
    }
    const auto path = folder.file ("thousand.qdx");
    ASSERT_TRUE (writer.write (path));

    HostedProcessor host;
    host.prepare (44100.0, 256);
    ASSERT_TRUE (host.load (juce::String (path)));
    ASSERT_EQ ((int) host->engine.voices.size(), MInstrument::maxPolyphony);

    std::vector<TimedMessage> chord;
    for (int note = 0; note < 128; ++note)
        chord.push_back ({ note % 200, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) });
    host.render (chord, 12000, [] { return 256; });

    int sounding = 0;
    for (auto* voice : host->engine.voices)
        sounding += voice->isPlaying() ? 1 : 0;
    EXPECT_EQ (sounding, MInstrument::maxPolyphony);
    expectRealtimeSafe (host.tally);
}
} // namespace
} // namespace orvello::test
