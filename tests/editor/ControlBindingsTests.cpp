/*
 * Checks the functions that connect a control's binding number to engine state: finding the groups
 * a control addresses, reading and writing knobs and combos, converting knob values to text and
 * back, and giving double-click values. The fixture holds a real engine with groups A, B and C, of
 * which B is current. A write changes the field at once and may also leave a request that the next
 * rendered block picks up, so the tests render a tiny block to see whether that happened.
 */
#include "editor/ControlBindings.h"

#include <gtest/gtest.h>

namespace
{
using namespace controlBindings;

// Acts as the engine's delegate and counts settingsChanged, the one callback these tests look at.
// The others do next to nothing; the folder answer is set to an empty string.
struct SettingsCounter final : QDXDelegate
{
    bool loadProgress (float, const std::string&, const std::string&) override { return true; }
    void groupsChanged() override {}
    void locateSampleFolder (const std::string&, char (&answer)[512]) override { answer[0] = 0; }
    void settingsChanged() override { ++changes; }
    int changes = 0;
};

class ControlBindingsTest : public ::testing::Test
{
protected:
    // The groups are added before currentGroup is set, because index 1 has to exist by then.
    ControlBindingsTest()
    {
        engine.clearInstrument();
        for (const char* name : { "A", "B", "C" })
            engine.addGroup (name);
        engine.currentGroup = engine.groups[1];
        engine.delegate = &counter;
    }

    ~ControlBindingsTest() override { engine.delegate = nullptr; }

    /** True when the next block derives from the settings (a write asked it to). */
    bool takeApplyRequest()
    {
        // Zeroing the count limits the result to this block, and rendering uses up the pending
        // request. A call before a write therefore clears requests left from earlier steps. The
        // buffers hold one frame for each of two channels.
        counter.changes = 0;
        float left = 0.0f, right = 0.0f;
        float* channels[] = { &left, &right };
        engine.render (channels, 2, 1);
        return counter.changes > 0;
    }

    SettingsCounter counter;
    MInstrument engine;
};

// A selector is a decimal number whose set bits are group indexes: 5 is binary 101, so groups 0
// and 2. Bits beyond the last group are dropped, and when none remains, as with 8 or 0, the
// current group is used.
TEST_F (ControlBindingsTest, GroupSelectorsPickGroupsByBitOrTheCurrentOne)
{
    auto* a = engine.groups[0];
    auto* b = engine.groups[1];
    auto* c = engine.groups[2];
    const std::pair<juce::var, std::vector<MGroup*>> cases[] = {
        { juce::var ("5"), { a, c } },
        { juce::var ("x1y1"), { a, b } },                      // "11", binary 1011: digits only, group 3 absent
        { juce::var ("7"), { a, b, c } },
        { juce::var ("2"), { b } },
        { juce::var ("8"), { b } },                            // group 3 does not exist: the current group
        { juce::var ("36893488147419103233"), { a } },         // 2^65 + 1: longer than any integer type
        { juce::var ("0"), { b } },
        { juce::var(), { b } },
    };
    for (const auto& [selector, groups] : cases)
        EXPECT_EQ (resolveGroupSelector (engine, selector), groups) << selector.toString();

    // Without a current group the fallback yields an empty list, not a list holding null.
    engine.currentGroup = nullptr;
    EXPECT_TRUE (resolveGroupSelector (engine, juce::var()).empty());
}

// Each binding read from a stored value, written back from a knob value, with its
// double-click value and whether the audio thread derives after the write.
TEST_F (ControlBindingsTest, KnobsReadWriteAndResetEachSettingInItsOwnUnit)
{
    struct Case
    {
        int binding;
        float stored;       // the setting before
        float read;         // the knob shows
        float knob;         // the knob is turned to
        float written;      // the setting after
        float reset;        // double-click value, -1 for none
        bool derives;       // requestApplySettings after the write
        bool hostParameter;
    };
    // The volume rows follow (dB + 60) / 66, so 0 dB reads 60 / 66 and a knob at 0.5 writes 0.5 ×
    // 66 - 60 = -27. Integer settings drop the fraction: 0.25 × 30 - 30 = -22.5 is stored as -22,
    // and 0.5 × 127 = 63.5 as 63. Glide time and LFO depth ignore the knob's sign, so -0.5 gives
    // 500.
    const Case cases[] = {
        { 1, 250.0f, 0.25f, -0.5f, 500.0f, 0.5f, false, true },
        { 2, 0.0f, 1.0f - 6.0f / 66.0f, 1.0f, 6.0f, 1.0f - 6.0f / 66.0f, true, true },
        { 2, -30.0f, 1.0f - 36.0f / 66.0f, 0.5f, -27.0f, 1.0f - 6.0f / 66.0f, true, true },
        { 2, -60.0f, 0.0f, 0.0f, -60.0f, 1.0f - 6.0f / 66.0f, true, true },   // the knob spans the host's range
        { 3, 0.5f, 0.75f, 0.25f, -0.5f, 0.5f, true, true },
        { 4, 10.0f, 0.5f, 0.5f, 10.02f, 0.0f, true, true },
        { 5, 0.25f, 0.25f, -0.75f, 0.75f, 0.0f, false, true },
        { 6, 0.5f, 0.5f, 0.1f, 0.1f, 0.0f, true, false },
        { 7, -30.0f, 0.5f, 0.55f, -27.0f, 0.0f, true, false },
        { 8, -15.0f, 0.5f, 0.25f, -22.0f, 1.0f, true, false },
        { 10, 0.25f, 0.25f, 0.75f, 0.75f, 1.0f, true, true },
        { 11, 64.0f, 64.0f / 127.0f, 0.5f, 63.0f, -1.0f, false, false },
        { 11, 64.0f, 64.0f / 127.0f, 1.0f, 127.0f, -1.0f, false, false },
        { 402, 0.2f, 0.2f, 0.9f, 0.9f, 0.5f, true, true },
        { 405, 0.1f, 0.1f, 0.7f, 0.7f, 0.25f, true, true },
        { 406, 0.1f, 0.1f, 0.7f, 0.7f, 0.3f, true, true },
        { 414, 0.1f, 0.1f, 0.7f, 0.7f, 0.5f, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.binding);
        auto& s = engine.settings;
        float* floatField = nullptr;
        std::int32_t* intField = nullptr;
        switch (c.binding)
        {
            case 1: floatField = &s.glideTime; break;
            case 2: floatField = &s.volumeDb; break;
            case 3: floatField = &s.pan; break;
            case 4: floatField = &s.lfoRate; break;
            case 5: floatField = &s.lfoDepth; break;
            case 6: floatField = &s.reverbSend; break;
            case 7: intField = &s.velocityLowDb; break;
            case 8: intField = &s.velocityHighDb; break;
            case 10: floatField = &s.filterCutoff; break;
            case 11: intField = &s.fixedVelocity; break;
            case 402: floatField = &s.distortionMix; break;
            case 405: floatField = &s.delayTime; break;
            case 406: floatField = &s.delayFeedback; break;
            case 414: floatField = &s.reverbMix; break;
        }
        // The switch sets exactly one of the two pointers. A new row needs its own case there, or
        // both stay null and the write goes through a null pointer.
        if (floatField != nullptr)
            *floatField = c.stored;
        else
            *intField = (std::int32_t) c.stored;

        EXPECT_NEAR (readKnob (engine, c.binding, nullptr), c.read, 1e-5f);
        EXPECT_EQ (knobDefault (c.binding), c.reset);
        EXPECT_EQ (isHostParameterKnob (c.binding), c.hostParameter);

        // Uses up requests from the previous row, so the check after the write sees this write
        // alone.
        takeApplyRequest();
        EXPECT_TRUE (writeKnob (engine, c.binding, {}, c.knob));
        EXPECT_NEAR (floatField != nullptr ? *floatField : (float) *intField, c.written, 1e-4f);
        // knobSetting converts without an engine and has to agree with what writeKnob stores.
        EXPECT_NEAR (knobSetting (c.binding, c.knob), c.written, 1e-4f);
        EXPECT_EQ (takeApplyRequest(), c.derives);
    }
}

// Selector 5 covers A and C, so B has to keep its value although it is the current group. A group
// change is marked on the groups through zonesStale and not through the settings request; the next
// render clears the mark.
TEST_F (ControlBindingsTest, GroupKnobsWriteEverySelectedGroupAndReadTheFirst)
{
    auto* a = engine.groups[0];
    auto* c = engine.groups[2];
    const std::vector<MGroup*> selected = resolveGroupSelector (engine, "5");

    struct Case
    {
        int binding;
        float MGroup::*field;
        float knob;
        float written;
        float reset;
        bool hostParameter;
    };
    const Case cases[] = {
        { 100, &MGroup::volumeDb, 0.5f, -27.0f, 1.0f - 6.0f / 66.0f, true },
        { 100, &MGroup::volumeDb, 0.0f, -60.0f, 1.0f - 6.0f / 66.0f, true },
        { 101, &MGroup::attackScale, 0.75f, 1.5f, 0.5f, true },
        { 104, &MGroup::releaseScale, 0.25f, 0.5f, 0.5f, true },
        { 105, &MGroup::releaseTriggerDecay, 0.3f, 300.0f, 0.0f, false },
        { 106, &MGroup::pan, 0.25f, -0.5f, 0.5f, true },
        { 107, &MGroup::tune, 0.75f, 6.0f, 0.5f, true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.binding);
        // This render also clears zonesStale left by the previous row; otherwise the tune row,
        // which expects it unset, would see the mark made for pan.
        takeApplyRequest();
        EXPECT_TRUE (writeKnob (engine, k.binding, selected, k.knob));
        EXPECT_NEAR (a->*k.field, k.written, 1e-4f);
        EXPECT_NEAR (c->*k.field, k.written, 1e-4f);
        EXPECT_NE (engine.groups[1]->*k.field, k.written);
        EXPECT_NEAR (readKnob (engine, k.binding, a), k.knob, 1e-5f);
        EXPECT_EQ (knobDefault (k.binding), k.reset);
        EXPECT_EQ (isHostParameterKnob (k.binding), k.hostParameter);
        // A group's tune is read at note start; nothing is derived from it.
        EXPECT_EQ (a->zonesStale.load(), k.binding != 107);
        EXPECT_EQ (c->zonesStale.load(), k.binding != 107);
        EXPECT_FALSE (takeApplyRequest());
        EXPECT_FALSE (a->zonesStale.load());
    }

    // No group resolves: knobs read 0 and write nothing.
    engine.currentGroup = nullptr;
    const auto none = resolveGroupSelector (engine, juce::var());
    EXPECT_EQ (readKnob (engine, 101, nullptr), 0.0f);
    EXPECT_FALSE (writeKnob (engine, 101, none, 1.0f));
}

TEST_F (ControlBindingsTest, ControllersBendAndUnknownBindingsAreNoStoredSetting)
{
    engine.controllerValues[64] = 127;
    engine.bendValue = -0.5f;
    // Binding 264 reads controllerValues[64] as 127 / 127 = 1, and 9 maps the bend from -1..1 to
    // 0..1, so -0.5 gives 0.25. Writes are refused although groups are passed, so a lack of groups
    // is not the reason.
    const std::pair<int, float> reads[] = { { 264, 1.0f }, { 9, 0.25f }, { 327, 0.0f }, { 328, 0.0f }, { 12, 0.0f }, { -1, 0.0f } };
    for (const auto& [binding, read] : reads)
    {
        SCOPED_TRACE (binding);
        EXPECT_FLOAT_EQ (readKnob (engine, binding, engine.groups[0]), read);
        EXPECT_FALSE (writeKnob (engine, binding, engine.groups, 0.3f));
        EXPECT_FALSE (isHostParameterKnob (binding));
    }
    EXPECT_EQ (knobDefault (264), -1.0f);
    EXPECT_EQ (knobDefault (9), 0.5f);
    EXPECT_EQ (knobDefault (403), -1.0f);
    EXPECT_FALSE (isHostParameterKnob (403));
}

TEST_F (ControlBindingsTest, KnobValuesReadInTheirUnitAndTypedValuesFindTheirPosition)
{
    struct Case
    {
        int binding;
        float knob;
        const char* shown;
        const char* typed;   // typed into the knob
        float position;      // where that puts it
    };
    // Typed numbers are limited to the knob's range: +12 dB lands on 6 dB, position 1. Half a
    // second of glide is 500 ms, position 0.5, while a bare 1 on binding 105 gives the end of the
    // range and not 1 ms. At 0.5, binding 11 shows 63 and 264 shows 64: one drops the fraction,
    // the other rounds.
    const Case cases[] = {
        { 2, 0.5f, "-27.0 dB", "-6 dB", 1.0f - 12.0f / 66.0f },
        { 2, 1.0f, "6.0 dB", "\xe2\x88\x92" "60", 0.0f },          // a typographic minus
        { 100, 0.0f, "-60.0 dB", "+12", 1.0f },                       // clamped to the range
        { 1, 0.25f, "250 ms", "120 ms", 0.12f },
        { 1, 0.0f, "0 ms", "0.5 s", 0.5f },
        { 105, 0.5f, "500 ms", "1", 1.0f },
        { 4, 0.5f, "10.02 Hz", "5 Hz", 0.25f },
        { 107, 0.75f, "+6.00 st", "-12", 0.0f },
        { 3, 0.25f, "-50.0 %", "50", 0.75f },
        { 101, 0.75f, "\xc3\x97" "1.50", "0.5", 0.25f },
        { 7, 0.55f, "-27.0 dB", "-30", 0.5f },
        { 11, 0.5f, "63", "127", 1.0f },
        { 264, 0.5f, "64", "127", 1.0f },
        { 414, 0.7f, "70.0 %", "25 %", 0.25f },
        { 9, 0.75f, "0.50", "-1", 0.0f },                              // the bend, a plain number
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.binding);
        // Some literals hold UTF-8 bytes for a minus or multiplication sign, so they need
        // CharPointer_UTF8; juce::String takes a plain char pointer as ASCII.
        EXPECT_EQ (knobText (c.binding, c.knob), juce::String (juce::CharPointer_UTF8 (c.shown)));
        float position = -1.0f;
        ASSERT_TRUE (knobPositionFromText (c.binding, juce::String (juce::CharPointer_UTF8 (c.typed)), position));
        EXPECT_NEAR (position, c.position, 1e-4f);
        // The shown text types back to the knob it came from.
        ASSERT_TRUE (knobPositionFromText (c.binding, knobText (c.binding, c.knob), position));
        // The tolerance is wider here because the shown text carries fewer digits than the knob:
        // 63 / 127 is 0.496, not 0.5.
        EXPECT_NEAR (position, c.knob, 0.01f);
    }

    // Text without a number is refused, a lone unit included, and the output then keeps its value.
    float untouched = 0.3f;
    for (const char* text : { "", "loud", "dB" })
        EXPECT_FALSE (knobPositionFromText (2, text, untouched)) << text;
    EXPECT_EQ (untouched, 0.3f);
}

TEST_F (ControlBindingsTest, CombosStoreTheSelectedIndexAndNothingForNoSelection)
{
    struct Case
    {
        int binding;
        int index;
        int stored;
        bool derives;
    };
    const Case cases[] = {
        { 1, 2, 2, false }, { 2, 1, 1, false }, { 3, 2, 2, false }, { 4, 4, 4, true }, { 5, 3, 3, false },
        { 6, 1, 1, false }, { 7, 2, 2, true }, { 200, 13, 13, true }, { 201, 5, 5, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.binding);
        takeApplyRequest();
        EXPECT_TRUE (writeCombo (engine, c.binding, {}, c.index));
        EXPECT_EQ (readCombo (engine, c.binding, nullptr), c.stored);
        EXPECT_EQ (takeApplyRequest(), c.derives);

        // -1 means nothing is selected: stored as interpolation it would silence every voice.
        EXPECT_FALSE (writeCombo (engine, c.binding, {}, -1));
        EXPECT_EQ (readCombo (engine, c.binding, nullptr), c.stored);
    }

    // Selector 3 is binary 11, so A and B are written and C keeps bus 0.
    const auto selected = resolveGroupSelector (engine, "3");
    EXPECT_TRUE (writeCombo (engine, 102, selected, 15));
    EXPECT_TRUE (writeCombo (engine, 101, selected, 3));
    EXPECT_EQ (engine.groups[0]->outputBus, 15);
    EXPECT_EQ (engine.groups[1]->selection, 3);
    EXPECT_EQ (engine.groups[2]->outputBus, 0);
    EXPECT_EQ (readCombo (engine, 102, engine.groups[1]), 15);
    // A group binding without a group and an unknown binding both read -1, the value for no
    // selection. Writing an unknown one fails even with groups given.
    EXPECT_EQ (readCombo (engine, 100, nullptr), -1);
    EXPECT_EQ (readCombo (engine, 99, nullptr), -1);
    EXPECT_FALSE (writeCombo (engine, 99, selected, 1));
}
} // namespace
