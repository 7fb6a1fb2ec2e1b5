/*
 * Queues MIDI events into an engine, renders short blocks and then reads voices, groups, settings
 * or output samples to pin down how notes and controllers are handled. Queued events take effect
 * only while a block renders, so a test queues, renders at least one sample and only then asserts.
 * Event positions count from the start of the next block. Many checks name a voice by its slot,
 * which works because the fixture gives each test an engine with no notes played yet and free
 * voices are taken from slot 0 upward.
 */
#include "engine/GainPitchTables.h"
#include "engine/VelocityCurves.h"
#include "tests/engine/EngineTestSupport.h"

#include <cmath>
#include <cstring>
#include <set>

using namespace orvello::test;

namespace
{
// GoogleTest builds a new fixture for each test, so zones, voices and settings do not carry over.
// The random generator is reached through static functions instead, so tests that depend on it
// seed it themselves.
class NoteHandlingTest : public EngineTest
{
protected:
    void SetUp() override { group = freshInstrument(); }

    /** Plays one note for one sample and returns the zone of the voice it started
        (null when none), leaving every voice free again. */
    MZone* zoneOfNextNote (int note = 60, int velocity = 127)
    {
        // The note is only queued here; the one-sample render below is what starts its voice.
        noteOn (note, velocity);
        render (1);
        const auto voices = playingVoices();
        MZone* zone = voices.size() == 1 ? voices[0]->zone : nullptr;
        EXPECT_LE (voices.size(), 1u);
        // Stopping the voices directly skips their release, so the next call counts only its own
        // voice. The group's selection state is left alone, which lets repeated calls walk through
        // a round robin.
        for (auto* voice : engine.voices)
            voice->stop();
        return zone;
    }

    // Call this before the first note of a test: the voices are rebuilt for the new count, and
    // later slot numbers refer to the rebuilt ones.
    void setPolyphony (int voices)
    {
        engine.settings.polyphony = voices;
        engine.rebuildVoices();
    }

    MGroup* group = nullptr;
};
} // namespace

TEST_F (NoteHandlingTest, RoundRobinStartsWithTheSecondZone)
{
    // With three zones the expected indices are 1, 2, 0 and then the same again, so the zone added
    // first sounds third. Starting at index 0 would fail on the first note.
    group->selection = 1;
    MZone* zones[] = { addConstantZone (group, 100), addConstantZone (group, 200), addConstantZone (group, 300) };

    const int expected[] = { 1, 2, 0, 1, 2, 0 };
    for (int index : expected)
        EXPECT_EQ (zoneOfNextNote(), zones[index]);
}

TEST_F (NoteHandlingTest, RandomRobinNeverRepeatsAZoneAndIsReproducibleFromItsSeed)
{
    group->selection = 2;
    for (int i = 0; i < 3; ++i)
        addConstantZone (group, 100 * (i + 1));

    // Each choice depends on the zone played before it as well as on the generator, so both are
    // reset. Reseeding alone could let the second run start from a different previous zone and
    // drift from the first.
    const auto sequence = [&]
    {
        MInstrument::seedRandom (12345);
        group->lastSelected = 0;
        std::vector<MZone*> played;
        for (int i = 0; i < 60; ++i)
            played.push_back (zoneOfNextNote());
        return played;
    };

    const auto first = sequence();
    // Each note is compared with the one before it. The null check comes first, because two silent
    // notes would otherwise look like a repeated zone.
    for (size_t i = 1; i < first.size(); ++i)
    {
        ASSERT_NE (first[i], nullptr);
        ASSERT_NE (first[i], first[i - 1]) << i;
    }
    // Sixty notes must reach all three zones; merely alternating between two of them would pass
    // the loop above.
    EXPECT_EQ (std::set<MZone*> (first.begin(), first.end()).size(), 3u);
    EXPECT_EQ (sequence(), first);
}

TEST_F (NoteHandlingTest, RandomRobinOverOneZonePlaysIt)
{
    // With a single zone, avoiding a repeat is impossible, so the same zone has to sound each time
    // instead of leaving the note silent.
    group->selection = 2;
    auto* only = addConstantZone (group, 100);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (zoneOfNextNote(), only);
}

TEST_F (NoteHandlingTest, TotalRandomFollowsTheGenerator)
{
    group->selection = 3;
    MZone* zones[] = { addConstantZone (group, 100), addConstantZone (group, 200), addConstantZone (group, 300) };

    // The expected indices are drawn first, then the same seed is set again for the notes. This
    // holds the engine to one draw per note, taken modulo the three zones: an extra draw anywhere
    // in the note path would shift the indices that follow.
    MInstrument::seedRandom (99);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back (MInstrument::nextRandom() % 3);

    MInstrument::seedRandom (99);
    for (int index : expected)
        EXPECT_EQ (zoneOfNextNote(), zones[index]);
}

TEST_F (NoteHandlingTest, StackSoundsEveryZoneOfTheCellInOrder)
{
    // Note 60 lies in the full range of the first zone and in 50 to 70 of the second, but outside
    // 80 to 90 of the third, so two voices start, in the order the zones were added.
    auto* a = addConstantZone (group, 100);
    auto* b = addConstantZone (group, 200, 44100, 50, 70);
    addConstantZone (group, 300, 44100, 80, 90);

    noteOn (60);
    render (1);
    const auto voices = playingVoices();
    ASSERT_EQ (voices.size(), 2u);
    EXPECT_EQ (voices[0], engine.voices[0]);
    EXPECT_EQ (voices[0]->zone, a);
    EXPECT_EQ (voices[1]->zone, b);
    // The stack index must be back at 0 once the note is done, ready for the next one.
    EXPECT_EQ (group->stackIndex, 0);
}

TEST_F (NoteHandlingTest, NotesOutsideTheGroupRangesStartNothing)
{
    addConstantZone (group, 100);
    group->keyLow = 40;
    group->velocityLow = 10;
    // The group limits apply whichever way a zone is selected, and they are inclusive: velocity 9
    // is refused and velocity 10 plays when the lower limit is 10.
    for (int selection : { 0, 1 })
    {
        group->selection = selection;
        EXPECT_EQ (zoneOfNextNote (39), nullptr);
        EXPECT_EQ (zoneOfNextNote (60, 9), nullptr);
        EXPECT_NE (zoneOfNextNote (60, 10), nullptr);
    }
}

TEST_F (NoteHandlingTest, ThirdNoteOnTwoVoicesStealsTheOlderVoiceAndPlaysAfterItsFade)
{
    setPolyphony (2);
    addConstantZone (group, 10000);

    // Rendering ten samples between the notes gives the voices different ages, so slot 0, holding
    // note 60, is the one to steal.
    noteOn (60);
    render (10);
    noteOn (62);
    render (10);
    noteOn (64);
    render (1);

    auto* stolen = engine.voices[0];
    // While it fades, the stolen voice still reports its old note 60; the new note 64 only waits
    // in it. The voice takes over the new note number when the fade has ended.
    EXPECT_TRUE (stolen->pending);
    EXPECT_TRUE (stolen->isReleasing());
    EXPECT_EQ (stolen->getNote(), 60);
    EXPECT_EQ (engine.voices[1]->getNote(), 62);

    render (200);   // the fast fade takes about 44 samples
    EXPECT_FALSE (stolen->pending);
    EXPECT_TRUE (stolen->isPlaying());
    EXPECT_FALSE (stolen->isReleasing());
    EXPECT_EQ (stolen->getNote(), 64);
    EXPECT_EQ (engine.voices[1]->getNote(), 62);
}

TEST_F (NoteHandlingTest, NoteOffCancelsANoteWaitingForAStolenVoice)
{
    setPolyphony (1);
    addConstantZone (group, 10000);
    noteOn (60);
    render (5);
    noteOn (62);
    render (1);
    ASSERT_TRUE (engine.voices[0]->pending);

    // The note-off names the waiting note, not the one that is fading. It must remove the waiting
    // start, so the voice ends as note 60 and note 62 never sounds.
    noteOff (62);
    render (1);
    EXPECT_FALSE (engine.voices[0]->pending);
    render (10000);   // the fade goes on at the zone's own release rate
    EXPECT_FALSE (engine.voices[0]->isPlaying());
    EXPECT_EQ (engine.voices[0]->getNote(), 60);
}

TEST_F (NoteHandlingTest, MonoFastReleasesThePreviousVoiceAndGlidesFromItsNote)
{
    engine.settings.voiceMode = 1;
    engine.settings.glideTime = 100.0f;
    addConstantZone (group, 10000);

    noteOn (60);
    render (10);
    noteOn (72);
    render (1);

    EXPECT_TRUE (engine.voices[0]->fastRelease);
    EXPECT_TRUE (engine.voices[0]->isReleasing());
    ASSERT_TRUE (engine.voices[1]->isPlaying());
    EXPECT_EQ (engine.voices[1]->getNote(), 72);
    // The new voice glides up from note 60 to 72. Twelve semitones below the target is a ratio of
    // 2^(-12/12) = 0.5, and the tolerance leaves room for the one sample already rendered.
    EXPECT_NEAR (engine.voices[1]->glideRatio, 0.5f, 0.001f);
}

TEST_F (NoteHandlingTest, LegatoContinuesTheHeldVoiceAndStealsAFadingOneOfTheLastNote)
{
    engine.settings.voiceMode = 2;
    // The long release keeps the voice fading when the same note returns ten samples after its
    // note-off, which the second half of the test needs.
    addConstantZone (group, 10000, 44100, 0, 127, [] (MZone& z) { z.release = 500.0f; });

    noteOn (60);
    render (100);
    const double position = engine.voices[0]->position;
    noteOn (64);
    render (1);
    EXPECT_EQ (playingVoices().size(), 1u);
    EXPECT_EQ (engine.voices[0]->getNote(), 64);
    EXPECT_GT (engine.voices[0]->position, position);   // not restarted from the start frame

    noteOff (64);
    render (10);
    ASSERT_TRUE (engine.voices[0]->isReleasing());
    // No key is held now, so there is nothing to continue: the fading voice is taken over with the
    // note pending, and no second voice starts beside it.
    noteOn (64);
    render (1);
    EXPECT_TRUE (engine.voices[0]->pending);
    EXPECT_EQ (playingVoices().size(), 1u);
}

TEST_F (NoteHandlingTest, SustainPedalHoldsNoteOffsUntilItIsReleased)
{
    addConstantZone (group, 10000);
    auto* releaseGroup = engine.addGroup ("Release");
    engine.activateGroup (releaseGroup);
    // This second group would sound on a note-off that takes effect, so a count of one voice below
    // also proves that the pedal held the note-off back.
    releaseGroup->releaseTrigger = 1;
    addConstantZone (releaseGroup, 5000);

    noteOn (60);
    controller (64, 127);
    noteOff (60);
    render (10);

    const auto held = playingVoices();
    ASSERT_EQ (held.size(), 1u);   // no release-trigger note while the pedal is down
    EXPECT_FALSE (held[0]->isReleasing());
    EXPECT_TRUE (held[0]->isSustained());

    controller (64, 0);
    render (1);
    EXPECT_TRUE (held[0]->isReleasing());
}

TEST_F (NoteHandlingTest, ReleaseTriggerVelocityDecaysWithTheTimeTheNoteWasHeld)
{
    group->releaseTrigger = 1;
    group->releaseTriggerDecay = 1000.0f;
    addConstantZone (group, 10000);
    // The LFO depth serves as a probe: with this source it takes the curve value of the velocity
    // that the triggered note was started with.
    engine.settings.lfoDepthSource = 3;   // the velocity of each triggered note becomes visible
    engine.settings.velocityCurve = 2;

    struct Case { int heldSamples; int velocity; };
    // The velocity falls in a straight line over the 1000 ms decay. 11025 samples are 250 ms,
    // which leaves 100 * (1 - 0.25) = 75; 52920 samples are 1200 ms, past the end of the decay,
    // and give 0 rather than a negative value. A voice starts even at 0.
    for (const Case c : { Case { 11025, 75 }, Case { 52920, 0 } })   // 250 ms and 1200 ms at 44.1 kHz
    {
        noteOn (60, 100);
        render (c.heldSamples);
        EXPECT_TRUE (playingVoices().empty());   // release groups do not sound at note-on
        noteOff (60);
        render (1);
        ASSERT_EQ (playingVoices().size(), 1u);
        EXPECT_FLOAT_EQ (engine.settings.lfoDepth, velocityCurveValue (2, c.velocity)) << c.heldSamples;
        // Frees the voices, because the next case expects none to be playing while its note is
        // held.
        for (auto* voice : engine.voices)
            voice->stop();
    }
}

TEST_F (NoteHandlingTest, ChokeGroupFastReleasesVoicesOfTheSameGroup)
{
    addConstantZone (group, 10000, 44100, 60, 60, [] (MZone& z) { z.chokeGroup = 1; });
    addConstantZone (group, 10000, 44100, 62, 62, [] (MZone& z) { z.chokeGroup = 1; });
    addConstantZone (group, 10000, 44100, 64, 64);

    // Slot 0 takes note 60 and slot 1 takes note 64, whose zone sets no choke group. Note 62 then
    // lands in slot 2 and may cut off slot 0 only.
    noteOn (60);
    noteOn (64);
    render (5);
    noteOn (62);
    render (1);
    EXPECT_TRUE (engine.voices[0]->fastRelease);
    EXPECT_FALSE (engine.voices[1]->fastRelease);
    EXPECT_FALSE (engine.voices[2]->isReleasing());

    noteOn (62);
    render (1);
    EXPECT_TRUE (engine.voices[2]->fastRelease);   // a zone chokes its own earlier voice
}

namespace
{
// One way in which a new note can end earlier voices: through the zones' choke group in voice mode
// 0, or through voice mode 1 with choke group 0.
struct OwnZonesCase
{
    const char* name;
    int voiceMode;
    int chokeGroup;
};

class ZonesOfOneNoteEvent : public NoteHandlingTest, public ::testing::WithParamInterface<OwnZonesCase> {};
} // namespace

// Several zones can answer one note-on, and the voices they start must not cut each other off,
// although each of them ends voices of earlier notes.
TEST_P (ZonesOfOneNoteEvent, SoundTogetherAndEndOnlyEarlierVoices)
{
    // A stereo pair as two mono zones, and a layer in a second group.
    engine.settings.voiceMode = GetParam().voiceMode;
    // Returns a zone setup for the given pan. The inner lambda copies both values, because it runs
    // after zoneAt has returned and its parameters are gone.
    const auto zoneAt = [chokeGroup = GetParam().chokeGroup] (float pan) {
        return [pan, chokeGroup] (MZone& z) { z.chokeGroup = chokeGroup; z.pan = pan; };
    };
    addConstantZone (group, 10000, 44100, 42, 42, zoneAt (-1.0f));
    addConstantZone (group, 10000, 44100, 42, 42, zoneAt (1.0f));
    // The test does not activate this group itself, yet its zone must sound with the first note,
    // making three voices.
    addConstantZone (engine.addGroup ("Layer"), 10000, 44100, 42, 42, zoneAt (0.0f));

    noteOn (42);
    render (5);
    ASSERT_EQ (playingVoices().size(), 3u);
    for (auto* voice : playingVoices())
        EXPECT_FALSE (voice->isReleasing()) << "pan " << voice->zone->pan;

    // Repeating the note fills slots 3 to 5. After one sample the first three voices are still
    // fading, so six play, and only slots 0 to 2 may be in fast release.
    noteOn (42);
    render (1);
    ASSERT_EQ (playingVoices().size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (engine.voices[(size_t) i]->fastRelease, i < 3) << "voice " << i;
}

// The case name becomes part of the test name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Modes, ZonesOfOneNoteEvent,
                          ::testing::Values (OwnZonesCase { "PolyInTheirOwnChokeGroup", 0, 1 }, OwnZonesCase { "Mono", 1, 0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (NoteHandlingTest, KeySwitchLeavesOnlyItsGroupForThatNote)
{
    auto* always1 = group;
    auto* always2 = engine.addGroup ("Always 2");
    auto* keySwitch = engine.addGroup ("Key switch");
    keySwitch->switchMode = 2;
    keySwitch->switchNote = 24;

    // The switch note itself leaves its group as the only active one. On the next ordinary note
    // the other two groups come back, while the key-switched group stays active.
    noteOn (24);
    render (1);
    EXPECT_EQ (engine.activeGroups, std::vector<MGroup*> { keySwitch });
    EXPECT_EQ (always1->active, 0);

    noteOn (60);
    render (1);
    EXPECT_TRUE (engine.isActive (always1));
    EXPECT_TRUE (engine.isActive (always2));
    EXPECT_TRUE (engine.isActive (keySwitch));
}

TEST_F (NoteHandlingTest, ChannelControllerProgramAndDisabledSwitching)
{
    auto* channel = engine.addGroup ("Channel 3");
    channel->switchMode = 1;
    channel->switchChannel = 2;
    auto* byController = engine.addGroup ("CC 20 in 10..50");
    byController->switchMode = 3;
    byController->switchController = 20;
    byController->switchLow = 10;
    byController->switchHigh = 50;
    auto* byProgram = engine.addGroup ("Program 5");
    byProgram->switchMode = 4;
    byProgram->switchProgram = 5;
    auto* manual = engine.addGroup ("Manual");
    manual->switchMode = 5;
    engine.activateGroup (manual);
    group->disabled = 1;

    // Status 0x92 is a note-on for the third channel, matching the zero-based switchChannel 2. The
    // controller after it arrives on the first channel, so within this one block the channel group
    // is switched on and off again.
    send (0x92, 60, 0);
    controller (20, 30);
    render (1);
    EXPECT_FALSE (engine.isActive (group));
    EXPECT_TRUE (engine.isActive (byController));
    EXPECT_TRUE (engine.isActive (manual));
    EXPECT_FALSE (engine.isActive (channel));   // the controller event came on channel 1

    send (0x92, 60, 0);
    render (1);
    EXPECT_TRUE (engine.isActive (channel));

    // The value 60 lies above the group's range of 10 to 50, so this controller event takes the
    // group out again.
    controller (20, 60);
    send (0xC0, 5, 0);
    render (1);
    EXPECT_FALSE (engine.isActive (byController));
    EXPECT_FALSE (engine.isActive (byProgram));   // program switching follows from the next event
    // Any further event will do here: this note-off for key 0 only gives the engine an occasion to
    // apply the program number stored by the event before it.
    send (0x80, 0, 0);
    render (1);
    EXPECT_TRUE (engine.isActive (byProgram));
    EXPECT_TRUE (engine.isActive (manual));
}

// The rows run in order on one engine, so a row sees the state left by those before it. A volume
// of 0 gives -60 dB, a gain of 10^(-60/20) = 0.001, and the next row restores full volume before
// expression 0 is expected to give -30 dB, about 0.0316. Pan value 96 gives (96 - 64) / 64 = 0.5.
TEST_F (NoteHandlingTest, ControllerTableRows)
{
    struct Row
    {
        int controller, value;
        std::function<bool (const MInstrument&)> holds;
    };
    // For results that may differ in the last bits; rows with exactly representable results
    // compare with == instead.
    const auto near = [] (float a, float b) { return std::abs (a - b) < 1.0e-5f; };
    const Row rows[] = {
        { 1, 127, [&] (const MInstrument& e) { return e.settings.lfoDepth == 1.0f; } },
        { 6, 0, [&] (const MInstrument& e) { return e.bendRange == 2; } },
        { 6, 12, [&] (const MInstrument& e) { return e.bendRange == 12; } },
        { 7, 0, [&] (const MInstrument& e) { return e.settings.volumeDb == -60.0f && near (e.expressionTarget, 0.001f); } },
        { 7, 127, [&] (const MInstrument& e) { return e.settings.volumeDb == 0.0f && e.expressionTarget == 1.0f; } },
        { 10, 0, [&] (const MInstrument& e) { return e.settings.pan == -1.0f && e.panGainRight == 0.0f; } },
        { 8, 96, [&] (const MInstrument& e) { return e.settings.pan == 0.5f && e.panGainLeft == 0.5f; } },
        { 11, 0, [&] (const MInstrument& e) { return near (e.expressionTarget, 0.0316228f); } },
        { 72, 127, [&] (const MInstrument& e) { return e.groups[0]->releaseScale == 2.0f; } },
        { 73, 127, [&] (const MInstrument& e) { return e.groups[0]->attackScale == 2.0f; } },
        { 75, 0, [&] (const MInstrument& e) { return e.groups[0]->decayScale == 0.0f; } },
        { 76, 127, [&] (const MInstrument& e) { return e.groups[0]->sustainScale == 2.0f; } },
        { 74, 127, [&] (const MInstrument& e) { return near (e.settings.filterCutoff, 1.0f); } },
        { 74, 64, [&] (const MInstrument& e) { return near (e.settings.filterCutoff, 0.0324998f); } },
        { 74, 0, [&] (const MInstrument& e) { return e.settings.filterCutoff == 0.0f; } },
        { 91, 127, [&] (const MInstrument& e) { return e.settings.reverbSend == 1.0f; } },
        { 20, 33, [&] (const MInstrument& e) { return e.controllerValues[20] == 33; } },
    };

    for (const auto& row : rows)
    {
        controller (row.controller, row.value);
        render (1);
        EXPECT_TRUE (row.holds (engine)) << "controller " << row.controller << " value " << row.value;
    }
}

TEST_F (NoteHandlingTest, ScaleControllersRecomputeZoneCoefficients)
{
    auto* zone = addConstantZone (group, 100, 100, 0, 127, [] (MZone& z) { z.release = 10.0f; });
    const float before = zone->releaseCoef;
    // Derived for the zones voices play (the others when they start).
    noteOn (60);
    controller (72, 127);
    render (1);
    // Value 127 doubles the release time, as the controller table test shows, and a slower release
    // has a smaller coefficient per sample.
    EXPECT_LT (zone->releaseCoef, before);
}

// A scale controller derives the envelope of the zones that play now at once and of the
// others when they start, bit for bit as a full update does: equal times next to each other,
// one-shots, sustains below full level without a decay and damaged values included.
TEST_F (NoteHandlingTest, ScaleControllersDeriveExactlyWhatAFullUpdateDerives)
{
    // Room for every voice the test starts, so none is stolen.
    engine.settings.polyphony = 128;
    // Six held voices and six more for each of the 20 controller steps make 126 at most, which
    // fits into 128.
    engine.rebuildVoices();
    auto* second = engine.addGroup ("Second");
    engine.activateGroup (second);
    struct Envelope { float attack, decay, sustainDb, release; int playMode; };
    const Envelope envelopes[] = {
        { 10.0f, 20.0f, -6.0f, 30.0f, 0 }, { 10.0f, 20.0f, -6.0f, 30.0f, 0 }, { 0.0f, 0.0f, -12.0f, 0.0f, 1 },
        { 5.0f, 0.0f, 0.0f, 0.0f, 0 }, { std::nanf (""), 40.0f, std::nanf (""), 400.0f, 0 }, { 10.0f, 20.0f, -6.0f, 30.0f, 0 },
    };
    // Zones on key 60 stay playing (long samples, held); those on key 72 start after each controller.
    std::vector<MZone*> zones;
    // Zones alternate between the two groups. In the second group the last envelope for key 60 is
    // followed by an equal one for key 72, which gives the neighbours with equal times.
    for (const int key : { 60, 72 })
        for (size_t i = 0; i < std::size (envelopes); ++i)
            zones.push_back (addConstantZone (i % 2 == 0 ? group : second, 100, 441000, key, key, [&] (MZone& z)
            {
                z.attack = envelopes[i].attack;
                z.decay = envelopes[i].decay;
                z.sustainDb = envelopes[i].sustainDb;
                z.release = envelopes[i].release;
                z.playMode = envelopes[i].playMode;
            }));
    noteOn (60);
    render (1);

    // Four floats of one size leave no padding, so the structs can be compared byte by byte. That
    // also lets two identical NaN results match, which == would reject.
    struct Derived { float attack, decay, release, sustain; };
    const auto derived = [&]
    {
        std::vector<Derived> all;
        for (auto* zone : zones)
            all.push_back ({ zone->attackCoef, zone->decayCoef, zone->releaseCoef, zone->sustainGain });
        return all;
    };

    for (const int number : { 72, 73, 75, 76 })
        for (const int value : { 0, 1, 64, 100, 127 })
        {
            SCOPED_TRACE (testing::Message() << "controller " << number << " value " << value);
            // The controller is due at sample 0, the note-on at 1 and the note-off at 2, so the
            // zones on key 72 start only after the scale has changed, and all three events fit
            // into the block of three.
            controller (number, value);
            noteOn (72, 127, 1);
            noteOff (72, 2);
            render (3);
            // This copy has to be taken first, because updateZones overwrites the same fields with
            // the results of the full update.
            const auto afterController = derived();
            for (auto* g : engine.groups)
                g->updateZones();
            const auto full = derived();
            ASSERT_EQ (std::memcmp (afterController.data(), full.data(), full.size() * sizeof (Derived)), 0);
        }
}

// A controller that repeats its value derives nothing again, and leaves the expression alone
// exactly as the settings derivation it once ran did.
TEST_F (NoteHandlingTest, AScaleControllerRepeatingItsValueDerivesNothing)
{
    auto* zone = addConstantZone (group, 100, 441000, 0, 127, [] (MZone& z) { z.attack = 10.0f; });
    noteOn (60);
    controller (73, 20);
    render (1);
    // A marker value planted by hand: it survives only if the repeated controller does not derive
    // the zone again. The new value 90 further down must replace it.
    zone->attackCoef = 0.5f;
    controller (73, 20);
    render (1);
    EXPECT_EQ (zone->attackCoef, 0.5f);

    engine.settings.volumeDb = -6.0f;
    engine.applySettings();
    const float volumeTarget = engine.expressionTarget;
    controller (11, 20);
    render (1);
    ASSERT_NE (engine.expressionTarget, volumeTarget);
    // A changed scale value sets the expression target back to the one given by the volume,
    // dropping what controller 11 had set. The repeated value above takes no part in this.
    controller (73, 90);
    render (1);
    EXPECT_EQ (engine.expressionTarget, volumeTarget);
    EXPECT_NE (zone->attackCoef, 0.5f);
}

TEST_F (NoteHandlingTest, AllNotesOffAndResetControllers)
{
    addConstantZone (group, 10000);
    noteOn (60);
    noteOn (62);
    render (1);
    controller (123, 0);
    render (1);
    for (auto* voice : playingVoices())
        EXPECT_TRUE (voice->fastRelease);

    // The reset is not complete within its own block: 128 - 15 = 113 controller events are carried
    // over to the next one. The pedal is therefore still down after the first render and up after
    // the second.
    controller (64, 127);
    controller (121, 0);
    render (1);
    EXPECT_TRUE (engine.sustainPedal);
    EXPECT_EQ (engine.carriedEvents.size(), 113u);   // every controller but the 15 kept
    render (1);
    EXPECT_FALSE (engine.sustainPedal);
}

TEST_F (NoteHandlingTest, PitchBendSetsTheTargetRatio)
{
    struct Case { int lsb, msb; float semitones; };
    // The two 7-bit halves form a number centred on 8192. The highest, 127 * 128 + 127 = 16383,
    // gives (16383 - 8192) / 8192 * 2 = 1.99976 semitones at the range of 2, so the top falls just
    // short of the range while the bottom reaches -2 exactly.
    for (const Case c : { Case { 127, 127, 1.99976f }, Case { 0, 0, -2.0f }, Case { 0, 64, 0.0f } })
    {
        send (0xE0, c.lsb, c.msb);
        render (1);
        EXPECT_EQ (engine.bendTarget, semitoneRatio (c.semitones)) << c.semitones;
    }
}

TEST_F (NoteHandlingTest, PressureAndModWheelFeedTheLfoDepthOnlyFromTheirSource)
{
    engine.settings.lfoDepthSource = 2;
    controller (1, 127);
    send (0xA0, 60, 127);
    render (1);
    EXPECT_EQ (engine.settings.lfoDepth, 1.0f);
    // Both sources sent 127 in the first block, so the depth of 1 does not yet tell them apart.
    // Moving the wheel alone to 0 does: the depth must stay.
    controller (1, 0);
    render (1);
    EXPECT_EQ (engine.settings.lfoDepth, 1.0f);
}

TEST_F (NoteHandlingTest, FixedVelocityReplacesTheVelocityButNotTheZoneChoice)
{
    engine.settings.fixedVelocity = 127;
    auto* soft = addZone (group, waveFile (constantSamples (100, 1000)), 0, 127, 0, 40);
    addZone (group, waveFile (constantSamples (100, 1000)), 0, 127, 41, 127);
    // The zone is chosen by the played velocity 20, which lies in 0 to 40; choosing by the fixed
    // 127 would give the other zone. The gain checked below comes from the fixed velocity.
    EXPECT_EQ (zoneOfNextNote (60, 20), soft);

    noteOn (60, 20);
    render (1);
    EXPECT_EQ (playingVoices()[0]->velocityGain, 1.0f);
}

TEST_F (NoteHandlingTest, EventsSoundAtTheirSamplePosition)
{
    // A sample of 16384 out of 32768 comes out as 0.5, so the first sounding sample shows exactly
    // where the note began.
    addConstantZone (group, 16384);
    noteOn (60, 127, 37);
    const auto out = render (64);
    for (int i = 0; i < 37; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    EXPECT_EQ (out[37], 0.5f);
    EXPECT_EQ (out[63], 0.5f);
}

TEST_F (NoteHandlingTest, NoteOnAndOffAtOneSampleStartAndReleaseThere)
{
    auto* zone = addConstantZone (group, 16384);
    noteOn (60, 127, 10);
    noteOff (60, 10);
    auto out = render (16);

    // Released before its first step, the envelope never rises: the voice ends silently.
    EXPECT_EQ (engine.voices[0]->getZone(), zone);
    EXPECT_EQ (engine.voices[0]->getNote(), 60);
    EXPECT_FALSE (engine.voices[0]->isPlaying());
    EXPECT_EQ (out[10], 0.0f);

    // One sample between on and off is enough for the envelope to rise at sample 4, so this voice
    // is heard and still releasing at the end of the block.
    noteOn (62, 127, 4);
    noteOff (62, 5);
    out = render (16);
    EXPECT_EQ (out[3], 0.0f);
    EXPECT_GT (out[4], 0.0f);
    EXPECT_TRUE (engine.voices[0]->isReleasing());
    EXPECT_EQ (engine.voices[0]->getNote(), 62);
}

TEST_F (NoteHandlingTest, EventsDueAfterTheBlockAreHandledAtItsLastSample)
{
    addConstantZone (group, 16384);
    noteOn (60, 127, 500);
    const auto out = render (16);
    // Position 500 lies beyond the 16 samples, so the note starts at index 15 instead of waiting
    // for a later block.
    EXPECT_EQ (out[14], 0.0f);
    EXPECT_EQ (out[15], 0.5f);
}

TEST_F (NoteHandlingTest, EventsPostedForNowAreDueAtTheBlockStart)
{
    addConstantZone (group, 16384);
    render (100);
    // A position of -1 stands for now. It is stored as 0, the start of the next block, no matter
    // how much has been rendered before.
    ASSERT_TRUE (engine.postEvent (0x90, 0, 60, 127, -1));
    EXPECT_EQ (engine.incomingEvents.back().position, 0);
    EXPECT_EQ (engine.incomingEvents.back().status, 0x90);
    EXPECT_EQ (render (4)[0], 0.5f);
}

TEST_F (NoteHandlingTest, FullQueueDropsAndCountsEvents)
{
    for (int i = 0; i < MInstrument::eventQueueCapacity; ++i)
        ASSERT_TRUE (engine.postEvent (0xB0, 0, 20, 1, 0));
    // One event beyond the capacity is refused and counted, and the queue keeps its contents.
    // Rendering a single sample empties it enough to accept events again.
    EXPECT_FALSE (engine.postEvent (0xB0, 0, 20, 1, 0));
    EXPECT_EQ (engine.droppedEvents.load(), 1u);
    render (1);
    EXPECT_TRUE (engine.postEvent (0xB0, 0, 20, 1, 0));
}

TEST_F (NoteHandlingTest, ClearingTheInstrumentStopsVoicesWithoutStartingTheirQueuedNotes)
{
    setPolyphony (1);
    addConstantZone (group, 10000);
    noteOn (60);
    render (5);
    noteOn (62);
    render (1);
    ASSERT_TRUE (engine.voices[0]->pending);

    engine.clearInstrument();
    EXPECT_FALSE (engine.voices[0]->isPlaying());
    EXPECT_FALSE (engine.voices[0]->pending);
    // A hundred samples outlast the fast fade, so a waiting note 62 that had survived the clearing
    // would be playing by now.
    render (100);
    EXPECT_TRUE (playingVoices().empty());
}

namespace
{
// Counts the two notifications under test. Plain integers are enough, because the engine renders
// on the test's own thread.
struct CountingDelegate final : QDXDelegate
{
    bool loadProgress (float, const std::string&, const std::string&) override { return true; }
    void groupsChanged() override { ++groupChanges; }
    void locateSampleFolder (const std::string&, char (&answer)[512]) override { answer[0] = 0; }
    void settingsChanged() override { ++settingsChanges; }

    int groupChanges = 0;
    int settingsChanges = 0;
};
} // namespace

TEST_F (NoteHandlingTest, DelegateHearsOfGroupAndSettingsChanges)
{
    CountingDelegate delegate;
    engine.delegate = &delegate;
    auto* other = engine.addGroup ("Other");

    engine.activateGroup (other);
    engine.deactivateGroup (other);
    EXPECT_EQ (delegate.groupChanges, 2);
    engine.clearActiveGroups();
    // One call for activating and one for deactivating; clearing the active groups is not
    // reported.
    EXPECT_EQ (delegate.groupChanges, 2);

    controller (7, 100);
    render (1);
    EXPECT_EQ (delegate.settingsChanges, 1);
    // The delegate is a local variable and the engine belongs to the fixture, which outlives the
    // test body, so the pointer must be cleared before it dangles.
    engine.delegate = nullptr;
}

TEST_F (NoteHandlingTest, GroupCommandsChangeTheActiveGroupsOnTheAudioThreadInQueueOrder)
{
    auto* first = group;
    auto* second = engine.addGroup ("Second");
    auto* third = engine.addGroup ("Third");
    // In this mode note events do not switch the groups, so any change seen below comes from the
    // posted commands.
    for (auto* manual : { first, second, third })
        manual->switchMode = 5;
    addConstantZone (third, 100);
    engine.clearActiveGroups();

    ASSERT_TRUE (engine.postGroupCommand (GroupCommand::activate, 1));
    ASSERT_TRUE (engine.postGroupCommand (GroupCommand::activate, 0));
    // Posting only queues the command; the list changes during the render and keeps the order of
    // the commands, index 1 before index 0.
    EXPECT_TRUE (engine.activeGroups.empty());
    render (1);
    EXPECT_EQ (engine.activeGroups, (std::vector<MGroup*> { second, first }));
    EXPECT_EQ (first->active, 1);

    // A note queued after the command plays in the group it made the only active one;
    // an index beyond the groups changes nothing.
    ASSERT_TRUE (engine.postGroupCommand (GroupCommand::activateOnly, 2));
    ASSERT_TRUE (engine.postGroupCommand (GroupCommand::activate, 3));
    noteOn (60);
    ASSERT_TRUE (engine.postGroupCommand (GroupCommand::deactivate, 1));
    render (1);
    EXPECT_EQ (engine.activeGroups, std::vector<MGroup*> { third });
    EXPECT_EQ (first->active, 0);
    ASSERT_EQ (playingVoices().size(), 1u);
    EXPECT_EQ (playingVoices()[0]->zone, third->zones.front());

    ASSERT_TRUE (engine.postGroupCommand (GroupCommand::deactivate, 2));
    render (1);
    EXPECT_TRUE (engine.activeGroups.empty());
    // A negative index is refused when posted, whereas index 3 above was accepted and then ignored
    // during rendering.
    EXPECT_FALSE (engine.postGroupCommand (GroupCommand::activate, -1));
}
