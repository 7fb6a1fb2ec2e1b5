/*
 * Pins the resting state of the instrument model: what a new engine, its settings and a new group
 * hold, what setDefaults and clearInstrument keep or drop, and how group indices resolve. The
 * fixture tests use the engine as constructed, without calling freshInstrument, so they begin with
 * its own default group. Settings, zone and group records are also read or written by byte offset,
 * so a field that moves or changes size fails here even if code using its name still compiles. One
 * test compares the built-in layout text with the resource file on disk.
 */
#include "engine/DefaultLayout.h"
#include "tests/engine/EngineTestSupport.h"

#include <cstring>
#include <fstream>
#include <sstream>

using orvello::test::EngineTest;

namespace
{
// Copies the bytes out with memcpy instead of casting the pointer, which keeps alignment and
// aliasing rules out of play. Nothing checks the range: offset plus the size of Field must stay
// inside the record, and Field must be trivially copyable.
template <typename Field>
Field fieldAt (const void* record, size_t offset)
{
    Field value;
    std::memcpy (&value, static_cast<const std::uint8_t*> (record) + offset, sizeof (Field));
    return value;
}
} // namespace

TEST_F (EngineTest, NewEngineHoldsOneActiveCurrentDefaultGroup)
{
    ASSERT_EQ (engine.groupCount(), 1);
    EXPECT_EQ (engine.groups[0]->name, "Default Group");
    EXPECT_EQ (engine.currentGroup, engine.groups[0]);
    EXPECT_TRUE (engine.isActive (engine.groups[0]));
    EXPECT_EQ (engine.groups[0]->active, 1);
    EXPECT_EQ (engine.name, "Untitled");
    EXPECT_EQ (engine.vendor, "Quenwick");
    EXPECT_TRUE (engine.backgroundImage.empty());
    EXPECT_EQ (engine.layoutXml, std::string (defaultLayoutXml()));
    EXPECT_EQ (engine.voices.size(), 32u);
    EXPECT_EQ (engine.voiceList.size(), 32u);
    EXPECT_EQ (engine.bendRange, 2);
    EXPECT_EQ (engine.lastNote, 60);
    // Both ends of the note range are sampled; a note that was never played counts as full
    // velocity.
    EXPECT_EQ (engine.noteVelocity[0], 127);
    EXPECT_EQ (engine.noteVelocity[127], 127);
    EXPECT_FALSE (engine.suspended);
}

TEST_F (EngineTest, NewEngineSettingsHoldTheDefaults)
{
    struct Expected { size_t offset; bool isFloat; double value; };
    // One row for each 4-byte field from offset 0 to 188, without gaps. A field added, removed or
    // resized in between shifts the offsets after it and shows up as several failing rows.
    const Expected table[] = {
        { 0, false, 44100 }, { 4, false, 44100 }, { 8, false, 1 }, { 12, false, 1 }, { 16, false, 1 },
        { 20, false, 1 }, { 24, false, 32 }, { 28, false, 32 }, { 32, false, 2 }, { 36, false, 0 },
        { 40, false, 0 }, { 44, true, 0 }, { 48, true, 0 }, { 52, true, 0 }, { 56, false, 0 },
        { 60, false, 1 }, { 64, false, 1 }, { 68, true, 3.0 }, { 72, true, 0 }, { 76, true, 0 },
        { 80, false, -48 }, { 84, false, 0 }, { 88, false, 0 }, { 92, false, 0 }, { 96, true, 0 },
        { 100, false, 0 }, { 104, false, 1 }, { 108, false, 0 }, { 112, true, 1.0 }, { 116, true, 0.7 },
        { 120, true, 0.5 }, { 124, false, 0 }, { 128, false, 0 }, { 132, false, 0 }, { 136, false, 0 },
        { 140, true, 0.25 }, { 144, false, 0 }, { 148, true, 0.01 }, { 152, true, 0.5 }, { 156, false, 0 },
        { 160, true, 0.5 }, { 164, true, 0.5 }, { 168, true, 0.5 }, { 172, false, 0 }, { 176, true, 0.6 },
        { 180, true, 1.0 }, { 184, true, 0.7 }, { 188, true, 0.5 },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.offset);
        // The table holds doubles, so a value such as 0.7 must be narrowed to float first; the
        // double 0.7 would not equal the stored float.
        if (e.isFloat)
            EXPECT_EQ (fieldAt<float> (&engine.settings, e.offset), (float) e.value);
        else
            EXPECT_EQ (fieldAt<std::int32_t> (&engine.settings, e.offset), (std::int32_t) e.value);
    }

    // From byte 192 to the end of the struct there must be only zeros. The bound comes from
    // sizeof, so a longer tail is covered too.
    for (size_t offset = 192; offset < sizeof (InstrumentSettings); ++offset)
        ASSERT_EQ (fieldAt<std::uint8_t> (&engine.settings, offset), 0) << offset;
}

TEST (DefaultLayout, IsTheResourceFileByteForByte)
{
    // Binary mode stops newline translation, which on some platforms would change the bytes being
    // compared.
    std::ifstream file (ORVELLO_SOURCE_DIR "/resources/DefaultLayout.xml", std::ios::binary);
    ASSERT_TRUE (file.good());
    std::stringstream contents;
    contents << file.rdbuf();

    // The same size is expected after setDefaults and clearInstrument below, so an edit to the
    // resource file means changing all three checks.
    EXPECT_EQ (defaultLayoutXml().size(), 1036u);
    EXPECT_EQ (contents.str(), std::string (defaultLayoutXml()));
}

TEST_F (EngineTest, SetDefaultsKeepsTheInstrumentsOwnFields)
{
    auto& s = engine.settings;
    // The fields set up to reserved[10] must survive setDefaults. Those from interpolation on must
    // be reset, so each of them gets a value that differs from its default.
    s.streamBufferFrames = 1000; s.polyphony = 7; s.voiceMode = 2; s.glideTime = 50.0f;
    s.vendorReserved = 9; s.filterType = 1; s.filterCutoff = 0.5f; s.instrumentColour = 0xFF112233u;
    s.reverbOn = 1; s.fixedVelocity = 100; s.delaySyncLeft = 3; s.reserved[10] = 42;
    s.interpolation = 0; s.volumeDb = -6.0f; s.lfoRate = 9.0f; s.reverbMix = 0.1f; s.clipOutput = 0;
    engine.name = "Piano";
    engine.backgroundImage = { 1, 2, 3 };
    engine.layoutXml = "<player/>";

    engine.setDefaults();

    EXPECT_EQ (s.streamBufferFrames, 1000);
    EXPECT_EQ (s.polyphony, 7);
    EXPECT_EQ (s.voiceMode, 2);
    EXPECT_EQ (s.glideTime, 50.0f);
    EXPECT_EQ (s.vendorReserved, 9);
    EXPECT_EQ (s.filterType, 1);
    EXPECT_EQ (s.filterCutoff, 0.5f);
    EXPECT_EQ (s.instrumentColour, 0xFF112233u);
    EXPECT_EQ (s.reverbOn, 1);
    EXPECT_EQ (s.fixedVelocity, 100);
    EXPECT_EQ (s.delaySyncLeft, 3);
    EXPECT_EQ (s.reserved[10], 42);

    EXPECT_EQ (s.interpolation, 2);
    EXPECT_EQ (s.volumeDb, 0.0f);
    EXPECT_EQ (s.lfoRate, 3.0f);
    EXPECT_EQ (s.reverbMix, 0.5f);
    EXPECT_EQ (s.clipOutput, 1);
    EXPECT_EQ (engine.name, "Untitled");
    EXPECT_TRUE (engine.backgroundImage.empty());
    EXPECT_EQ (engine.layoutXml.size(), 1036u);
}

TEST_F (EngineTest, ClearInstrumentDropsTheModelButKeepsSettingsAndTexts)
{
    engine.name = "Piano";
    engine.extraText = "notes";
    engine.reservedTexts = { "a", "b" };
    engine.backgroundImage = { 1, 2 };
    engine.settings.volumeDb = -3.0f;
    addConstantZone (engine.groups[0], 1000);

    engine.clearInstrument();

    // Groups, the active list, the extra and reserved texts and the background image go; the name,
    // the settings and the layout stay.
    EXPECT_EQ (engine.groupCount(), 0);
    EXPECT_EQ (engine.currentGroup, nullptr);
    EXPECT_TRUE (engine.activeGroups.empty());
    EXPECT_TRUE (engine.extraText.empty());
    EXPECT_TRUE (engine.reservedTexts.empty());
    EXPECT_TRUE (engine.backgroundImage.empty());
    EXPECT_EQ (engine.name, "Piano");
    EXPECT_EQ (engine.settings.volumeDb, -3.0f);
    EXPECT_EQ (engine.layoutXml.size(), 1036u);
}

TEST_F (EngineTest, GroupIndexOutsideTheListGivesNoGroup)
{
    engine.addGroup ("Second");
    // addGroup also makes the new group the current one, hence index 1 without a call to
    // setCurrentGroup.
    EXPECT_EQ (engine.currentGroupIndex(), 1);
    EXPECT_EQ (engine.groupAt (-1), nullptr);
    EXPECT_EQ (engine.groupAt (2), nullptr);
    EXPECT_EQ (engine.groupAt (1)->name, "Second");

    engine.setCurrentGroup (0);
    EXPECT_EQ (engine.currentGroupIndex(), 0);
    // With two groups, index 2 is one past the end: it clears the current group instead of keeping
    // group 0.
    engine.setCurrentGroup (2);
    EXPECT_EQ (engine.currentGroup, nullptr);
    EXPECT_EQ (engine.currentGroupIndex(), -1);
}

TEST_F (EngineTest, NewGroupHoldsTheDefaultRecord)
{
    auto* group = engine.addGroup ("G");
    EXPECT_EQ (group->switchController, 1);
    EXPECT_EQ (group->attackScale, 1.0f);
    EXPECT_EQ (group->sustainScale, 1.0f);
    EXPECT_EQ (group->keyHigh, 127);
    EXPECT_EQ (group->velocityHigh, 127);
    EXPECT_EQ (group->keyLow, 0);
    EXPECT_EQ (group->active, 0);
    EXPECT_EQ (group->switchMode, 0);
    for (auto byte : group->reserved)
        ASSERT_EQ (byte, 0);
    EXPECT_FALSE (engine.addZone (group, nullptr));
}

TEST (StoredRecords, AreReadAsOneBlockOverTheirFields)
{
    std::uint8_t block[608] {};
    const std::int32_t rootKey = 61;
    // Needs more than 32 bits, so a loopEnd stored or copied as a 4-byte value would lose its top
    // digit.
    const std::uint64_t loopEnd = 0x0000000123456789ull;
    const std::int32_t crossfade = 3;
    std::memcpy (block + 0, &rootKey, 4);
    std::memcpy (block + 48, &loopEnd, 8);
    std::memcpy (block + 96, &crossfade, 4);
    // The last byte of the block. It lands in reserved[507], which places the start of reserved at
    // offset 100 (607 - 507), right after the 4 bytes of loopCrossfade at 96.
    block[607] = 0xAB;

    MInstrument engine;
    MZone zone (engine);
    std::memcpy (&zone.record(), block, sizeof block);
    EXPECT_EQ (zone.rootKey, 61);
    EXPECT_EQ (zone.loopEnd, loopEnd);
    EXPECT_EQ (zone.loopCrossfade, 3);
    EXPECT_EQ (zone.reserved[507], 0xAB);
    EXPECT_EQ ((const void*) &zone.record(), (const void*) &zone.rootKey);

    std::uint8_t groupBlock[580] {};
    const float tune = -2.5f;
    std::memcpy (groupBlock + 92, &tune, 4);
    MGroup group ("G");
    std::memcpy (&group.record(), groupBlock, sizeof groupBlock);
    EXPECT_EQ (group.tune, -2.5f);
    // The all-zero block overwrites the constructor's 127, which shows that the copy replaces the
    // whole range and not just the tune field.
    EXPECT_EQ (group.keyHigh, 0);
}
