/*
 * Drives the editor's controls directly, with made-up input instead of a user: knobs, faders,
 * level meters, the on-screen keyboard, the loading overlay and combo box drawing. A case builds a
 * control, feeds it values or mouse events, then checks its state, what it reported to its
 * listeners, or the pixels of a snapshot. Meters and the spinner are stepped by hand, so their
 * results don't depend on real time; the held-key case does pump messages, because note releases
 * there are delayed. Controls are locals of each case, but the meter driver is a singleton, so its
 * case needs every earlier meter to be gone.
 */
#include "tests/editor/EditorTestSupport.h"
#include "tests/processor/ProcessorTestSupport.h"

#include "editor/CKnob.h"
#include "editor/CLoadingComponent.h"
#include "editor/CLookAndFeel.h"
#include "editor/CPlayerKeyboard.h"
#include "editor/CRotaryKnob.h"
#include "editor/CSpinner.h"
#include "editor/RFader.h"
#include "editor/RLevelMeter.h"
#include "editor/RLevelMeterDriver.h"
#include "editor/SkinImages.h"

#include <bitset>
#include <set>
#include <vector>

namespace orvello::test
{
namespace
{
// Adds nothing to EditorTest, which starts JUCE before each case and shuts it down afterwards.
// Components therefore have to live inside the case body, so that they are gone before the
// shutdown.
class ControlsTest : public EditorTest
{
};

// A vertical strip whose frame k is filled with colours[k].
juce::Image strip (int frameWidth, int frameHeight, const std::vector<juce::Colour>& colours, bool vertical = true)
{
    // The frame count stretches one side only: three 40 x 30 frames make a 40 x 90 image when
    // vertical and 120 x 30 when horizontal.
    const int n = (int) colours.size();
    juce::Image image (juce::Image::ARGB, vertical ? frameWidth : frameWidth * n, vertical ? frameHeight * n : frameHeight, true);
    for (int k = 0; k < n; ++k)
        image.clear (vertical ? juce::Rectangle<int> (0, k * frameHeight, frameWidth, frameHeight)
                              : juce::Rectangle<int> (k * frameWidth, 0, frameWidth, frameHeight),
                     colours[(std::size_t) k]);
    return image;
}

// Checks the frame chosen at the edges of the range and around a rounding point, for both strip
// directions, and then that a double-resolution strip is measured in logical pixels.
TEST_F (ControlsTest, KnobPicksItsFrameFromTheValue)
{
    struct Case
    {
        double value;
        int frame;
    };
    // The expected frames fit round(value * 64) - 1, held at 0 from below: 1.4 rounds to 1 and
    // gives frame 0, 1.5 rounds to 2 and gives frame 1, 0.5 gives 32 - 1 = 31. The value 0 would
    // give -1 without that floor.
    const Case cases[] = { { 0.0, 0 }, { 1.4 / 64, 0 }, { 1.5 / 64, 1 }, { 0.5, 31 }, { 1.0, 63 } };
    for (const bool vertical : { true, false })
    {
        CKnob knob;
        knob.setRange (0.0, 1.0, 0.0);
        // 2560 / 64 = 40, so both directions hold 64 square frames of 40 pixels. The knob takes
        // its size from one frame, with no setSize call.
        knob.setImage (juce::Image (juce::Image::ARGB, vertical ? 40 : 2560, vertical ? 2560 : 40, true));
        EXPECT_EQ (knob.getNumFrames(), 64);
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (0, 0, 40, 40));
        for (const auto& c : cases)
        {
            knob.setValue (c.value, juce::dontSendNotification);
            EXPECT_EQ (knob.frameIndex(), c.frame) << c.value << (vertical ? " vertical" : " horizontal");
        }
    }

    CKnob doubled;
    auto art = juce::Image (juce::Image::ARGB, 80, 5120, true);
    // The mark has to be on the image before setImage, which reads the frame size from it: 5120 /
    // 64 = 80 real pixels a frame become 40 logical ones.
    SkinImages::setDoubleResolution (art, true);
    doubled.setImage (art);
    EXPECT_EQ (doubled.getNumFrames(), 64);
    EXPECT_EQ (doubled.getFrameWidth(), 40);
    EXPECT_EQ (doubled.getFrameHeight(), 40);
    EXPECT_EQ (doubled.getWidth(), 40);
}

// Uses frames wider than they are high, so swapping width and height, or assuming squares, would
// show a wrong colour or a cropped frame.
TEST_F (ControlsTest, KnobWithNonSquareFramesShowsTheWholeChosenFrame)
{
    const std::vector<juce::Colour> colours { juce::Colours::red, juce::Colours::green, juce::Colours::blue };
    for (const bool vertical : { true, false })
    {
        CKnob knob;
        knob.setRange (0.0, 1.0, 0.0);
        knob.setImage (strip (40, 30, colours, vertical));
        // The strip holds 3 frames and the count has to be told to the knob; the bounds become one
        // 40 x 30 frame only once it knows.
        knob.setNumFrames (3);
        ASSERT_EQ (knob.getBounds(), juce::Rectangle<int> (0, 0, 40, 30));
        for (int k = 0; k < 3; ++k)
        {
            // The values 1/3, 2/3 and 1 select frames 0, 1 and 2, by the same rounding as with 64
            // frames: round(2/3 * 3) - 1 = 1.
            knob.setValue ((k + 1) / 3.0, juce::dontSendNotification);
            const auto shot = snapshot (knob);
            EXPECT_EQ (pixel (shot, 20, 15), colours[(std::size_t) k]) << "frame " << k;
            // The far corner of the frame catches drawing that is scaled down or cut short, which
            // the centre pixel alone would miss.
            EXPECT_EQ (pixel (shot, 39, 29), colours[(std::size_t) k]) << "frame " << k;
        }
    }

    CKnob bare;
    bare.setSize (10, 10);
    // With no image the knob still paints a plain fill, so it stays visible at the size it was
    // given.
    EXPECT_EQ (pixel (snapshot (bare), 5, 5), juce::Colour (0xFFD3D3D3));
    bare.setNumFrames (0);
    EXPECT_EQ (bare.getWidth(), 10) << "fewer than one frame is ignored";
    bare.setNumFrames (4);
    EXPECT_EQ (bare.getBounds(), juce::Rectangle<int>()) << "a knob without image shrinks to nothing";
}

// Keeps the value and flag of each change report in order. The value is read from the fader inside
// the callback, so it shows what a delegate sees at that moment.
struct FaderRecorder : RFaderDelegate
{
    std::vector<std::pair<float, bool>> changes;
    void faderValueChanged (RFader& fader, bool flag) override { changes.emplace_back (fader.getValue(), flag); }
};

// Covers the two ways a press can move the fader: a click off the thumb acts on release, while a
// drag from the thumb acts during the movement. The reported flag tells them apart, true for the
// jump and false for the drag.
TEST_F (ControlsTest, FaderClickJumpsAndThumbDrags)
{
    FaderRecorder recorder;
    RFader fader;
    fader.delegate = &recorder;
    fader.setImage (solid (20, 34, juce::Colours::white));
    fader.setSize (20, 100);
    fader.setValue (0.0f, false, false);
    // The thumb is 34 high in a fader of 100, which leaves a travel of 66. Value 0 is at the
    // bottom, so the thumb's top sits at 66.
    ASSERT_EQ (fader.getThumbPosition(), 66);

    // A click above the thumb moves the clicked point to the thumb's top on release.
    fader.mouseDown (mouseEvent (fader, { 5, 33 }, { 5, 33 }));
    fader.mouseUp (mouseEvent (fader, { 5, 33 }, { 5, 33 }));
    // The clicked point becomes the thumb's top: 1 - 33 / 66 = 0.5.
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    ASSERT_EQ (recorder.changes.size(), 1u);
    EXPECT_TRUE (recorder.changes[0].second);

    // A press on the thumb drags it; releasing after the drag does not jump.
    fader.setValue (0.0f, false, false);
    // Drops the click's report, so that the count below covers the drag alone.
    recorder.changes.clear();
    fader.mouseDown (mouseEvent (fader, { 5, 70 }, { 5, 70 }));
    // The press at 70 lies on the thumb, which covers 66 to 100. Moving up 33 of the 66 pixels of
    // travel gives 0.5, wherever on the thumb it was grabbed.
    fader.mouseDrag (mouseEvent (fader, { 5, 37 }, { 5, 70 }, true));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    fader.mouseUp (mouseEvent (fader, { 5, 37 }, { 5, 70 }, true));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    ASSERT_EQ (recorder.changes.size(), 1u);
    EXPECT_FALSE (recorder.changes[0].second) << "drags report flag false";

    // A jump to the clicked point would give only 1 - 5 / 66, about 0.92, so the exact 1.0 shows
    // that the double click sets the value itself.
    fader.mouseDoubleClick (mouseEvent (fader, { 5, 5 }, { 5, 5 }));
    EXPECT_FLOAT_EQ (fader.getValue(), 1.0f);
}

// Covers the choice between the two wheel deltas, and the fader whose thumb leaves no room to
// move.
TEST_F (ControlsTest, FaderWheelAndAThumbWithNoTravel)
{
    RFader fader;
    fader.setImage (solid (34, 20, juce::Colours::white));
    fader.setVertical (false);
    fader.setSize (100, 20);
    fader.setValue (0.5f, false, false);
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = 0.1f;
    wheel.deltaY = -0.4f;
    fader.mouseWheelMove (mouseEvent (fader, {}, {}), wheel);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.6f) << "a horizontal fader follows the horizontal delta";
    // A horizontal delta this small doesn't count as movement, so the vertical one is used
    // instead: 0.6 - 0.4 = 0.2.
    wheel.deltaX = 0.0005f;
    fader.mouseWheelMove (mouseEvent (fader, {}, {}), wheel);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.2f);

    // A thumb as long as the fader: clicks and drags change nothing (and divide by nothing).
    RFader stuck;
    stuck.setImage (solid (10, 50, juce::Colours::white));
    // Thumb and fader are both 50 high, so the travel is 0 and a position can't be turned into a
    // value.
    stuck.setSize (10, 50);
    stuck.setValue (0.3f, false, false);
    stuck.mouseDown (mouseEvent (stuck, { 5, 10 }, { 5, 10 }));
    stuck.mouseDrag (mouseEvent (stuck, { 5, 40 }, { 5, 10 }, true));
    stuck.mouseUp (mouseEvent (stuck, { 5, 40 }, { 5, 10 }, true));
    // This release has no drag flag, unlike the one before, so it takes the path of a click as
    // well.
    stuck.mouseUp (mouseEvent (stuck, { 5, 40 }, { 5, 40 }));
    EXPECT_FLOAT_EQ (stuck.getValue(), 0.3f);
    EXPECT_EQ (stuck.getThumbPosition(), 0);
}

// Checks that the movement is added up from one event to the next. Scaling the whole distance from
// the press would make the value leap whenever Shift goes down or up.
TEST_F (ControlsTest, ShiftDragsTenTimesFinerWithoutAJumpWhenItChanges)
{
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const auto shift = left.withFlags (juce::ModifierKeys::shiftModifier);

    CRotaryKnob knob;
    knob.setSize (40, 40);
    knob.setValue (0.5, juce::dontSendNotification);
    knob.mouseDown (mouseEvent (knob, { 20, 200 }, { 20, 200 }, false, left));
    knob.mouseDrag (mouseEvent (knob, { 20, 150 }, { 20, 200 }, true, left));
    EXPECT_NEAR (knob.getValue(), 0.7, 1e-9) << "50 of 250 pixels";
    // The step is 50 / 250 / 10 = 0.02 on top of 0.7. Rescaling the full 100 pixels since the
    // press would give 0.54 instead.
    knob.mouseDrag (mouseEvent (knob, { 20, 100 }, { 20, 200 }, true, shift));
    EXPECT_NEAR (knob.getValue(), 0.72, 1e-9) << "Shift pressed: the next 50 pixels move a tenth";
    knob.mouseDrag (mouseEvent (knob, { 20, 50 }, { 20, 200 }, true, left));
    EXPECT_NEAR (knob.getValue(), 0.92, 1e-9) << "Shift let go: on from there at full speed";
    // 550 more pixels are worth 2.2, far past the end, so the value is held at exactly 1.0.
    knob.mouseDrag (mouseEvent (knob, { 20, -500 }, { 20, 200 }, true, left));
    EXPECT_EQ (knob.getValue(), 1.0);
    knob.mouseUp (mouseEvent (knob, { 20, -500 }, { 20, 200 }, true, left));

    FaderRecorder recorder;
    RFader fader;
    fader.delegate = &recorder;
    fader.setImage (solid (20, 20, juce::Colours::white));
    fader.setSize (20, 120);   // travel 100
    fader.setValue (0.0f, false, false);
    fader.mouseDown (mouseEvent (fader, { 5, 110 }, { 5, 110 }, false, left));
    fader.mouseDrag (mouseEvent (fader, { 5, 90 }, { 5, 110 }, true, left));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.2f);
    // 50 of the 100 pixels of travel would be worth 0.5; with Shift they give 0.05, so 0.2 becomes
    // 0.25.
    fader.mouseDrag (mouseEvent (fader, { 5, 40 }, { 5, 110 }, true, shift));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.25f);
    fader.mouseDrag (mouseEvent (fader, { 5, 30 }, { 5, 110 }, true, left));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.35f);
    fader.mouseUp (mouseEvent (fader, { 5, 30 }, { 5, 110 }, true, left));
    // A click's jump to y = 30 would give 1 - 30 / 100 = 0.7, so the value also shows that the
    // drag flag keeps the release from acting.
    EXPECT_FLOAT_EQ (fader.getValue(), 0.35f) << "a drag does not jump on release";
}

// Ctrl with the left button asks for typed input and the right button asks for a menu. Each whole
// gesture has to ask once and leave the value alone, even when the pointer moves before the
// release.
TEST_F (ControlsTest, CtrlClickAndRightClickAskInsteadOfMoving)
{
    const juce::ModifierKeys ctrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    juce::StringArray asked;

    CRotaryKnob knob;
    knob.setSize (40, 40);
    knob.setValue (0.5, juce::dontSendNotification);
    knob.onTypeInRequest = [&] { asked.add ("knob type-in"); };
    knob.onMenuRequest = [&] { asked.add ("knob menu"); };

    FaderRecorder recorder;
    RFader fader;
    fader.delegate = &recorder;
    fader.setImage (solid (20, 20, juce::Colours::white));
    fader.setSize (20, 120);
    // At 0.5 the thumb covers 50 to 70 of the 120 pixels, so of the presses below y = 55 hits it
    // and y = 5 misses it.
    fader.setValue (0.5f, false, false);
    fader.onTypeInRequest = [&] { asked.add ("fader type-in"); };
    fader.onMenuRequest = [&] { asked.add ("fader menu"); };

    for (const auto mods : { ctrl, right })
    {
        knob.mouseDown (mouseEvent (knob, { 20, 20 }, { 20, 20 }, false, mods));
        // The 100 pixels of movement would be worth 0.4 in an ordinary drag, so a gesture that
        // wasn't swallowed would show in the final value.
        knob.mouseDrag (mouseEvent (knob, { 20, -80 }, { 20, 20 }, true, mods));
        knob.mouseUp (mouseEvent (knob, { 20, -80 }, { 20, 20 }, true, mods));
        // On the thumb (a drag) and off it (a jump on release).
        for (const float y : { 55.0f, 5.0f })
        {
            fader.mouseDown (mouseEvent (fader, { 5, y }, { 5, y }, false, mods));
            fader.mouseDrag (mouseEvent (fader, { 5, y - 30 }, { 5, y }, true, mods));
            fader.mouseUp (mouseEvent (fader, { 5, y - 30 }, { 5, y }, true, mods));
        }
    }
    EXPECT_EQ (asked, (juce::StringArray { "knob type-in", "fader type-in", "fader type-in", "knob menu", "fader menu", "fader menu" }));
    EXPECT_EQ (knob.getValue(), 0.5);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    EXPECT_TRUE (recorder.changes.empty());

    // Without anyone to ask, a right-drag is an ordinary drag.
    knob.onMenuRequest = nullptr;
    knob.mouseDown (mouseEvent (knob, { 20, 20 }, { 20, 20 }, false, right));
    // 25 of 250 pixels add 0.1 to the untouched 0.5.
    knob.mouseDrag (mouseEvent (knob, { 20, -5 }, { 20, 20 }, true, right));
    knob.mouseUp (mouseEvent (knob, { 20, -5 }, { 20, 20 }, true, right));
    EXPECT_NEAR (knob.getValue(), 0.6, 1e-9);
}

// Pins down the fall of a meter by single steps, its resting point, and the conversion from gain
// to decibels.
TEST_F (ControlsTest, MeterStartsFullAndFallsOneDecibelPerTick)
{
    RLevelMeter meter (solid (2, 14, juce::Colours::green));
    EXPECT_FLOAT_EQ (meter.getLevel(), 0.0f);
    for (int tick = 0; tick < 30; ++tick)
        meter.decayStep();
    EXPECT_FLOAT_EQ (meter.getLevel(), -30.0f);
    // At exactly the minimum of -30 the meter still takes a step; it stops once it is below.
    meter.decayStep();
    EXPECT_FLOAT_EQ (meter.getLevel(), -31.0f);
    meter.decayStep();
    EXPECT_FLOAT_EQ (meter.getLevel(), -31.0f) << "stops one step below its minimum";
    meter.setLevel (-40.0f);
    EXPECT_FLOAT_EQ (meter.getLevel(), -31.0f) << "setLevel only raises";

    struct Case
    {
        float gain, dB;
    };
    // A gain of 0.1 is 20 * log10(0.1) = -20 dB. Zero and negative gains have no logarithm and
    // give the floor of -100, as does 1e-9, which would otherwise be -180.
    for (const auto& c : { Case { 1.0f, 0.0f }, Case { 0.1f, -20.0f }, Case { 0.0f, -100.0f }, Case { -1.0f, -100.0f }, Case { 1e-9f, -100.0f } })
        EXPECT_NEAR (RLevelMeter::levelFromGain (c.gain), c.dB, 1e-4) << c.gain;
}

// Compares the shortcut fallToRest with a meter that is really ticked down, so the two can't drift
// apart when either changes.
TEST_F (ControlsTest, MeterFallsToRestWhereItsTicksWouldLeaveIt)
{
    struct Case
    {
        float level, minimum;
    };
    // The starts include a fraction that never lands on the minimum, one exactly on it, and two
    // already below it, where there is nothing left to fall.
    for (const auto& c : { Case { 0.0f, -30.0f }, Case { 0.5f, -30.0f }, Case { 6.0f, -60.0f }, Case { 0.0f, 0.0f }, Case { -40.0f, -30.0f },
                           Case { 0.0f, 10.0f } })
    {
        RLevelMeter ticked (solid (2, 14, juce::Colours::green)), rested (solid (2, 14, juce::Colours::green));
        for (auto* meter : { &ticked, &rested })
        {
            // A new meter stands at 0 and setLevel only raises, so a start of -40 needs the meter
            // to rest far lower first. The minimum under test is set last, or it would stop that
            // first fall too early.
            meter->setMinimum (-100.0f);
            meter->fallToRest();
            meter->setLevel (c.level);
            meter->setMinimum (c.minimum);
        }
        // The longest fall here, from 6 to just below -60, takes 67 steps, so 200 are enough to
        // reach rest in every case.
        for (int tick = 0; tick < 200; ++tick)
            ticked.decayStep();
        rested.fallToRest();
        EXPECT_FLOAT_EQ (rested.getLevel(), ticked.getLevel()) << c.level << " on " << c.minimum;
        EXPECT_EQ (pixel (snapshot (rested), 0, 13).getAlpha(), 0) << "a meter at rest shows nothing";
    }
}

// The bar grows from the bottom in proportion to the level's place between minimum and maximum.
TEST_F (ControlsTest, MeterBarShowsTheShareOfItsRange)
{
    RLevelMeter meter (solid (2, 14, juce::Colours::green));
    meter.setMinimum (-60.0f);
    meter.setMaximum (0.0f);
    for (int tick = 0; tick < 30; ++tick)
        meter.decayStep();
    // -30 is halfway between -60 and 0, so 7 of the 14 rows are lit: rows 7 to 13, with row 6 the
    // last empty one.
    const auto shot = snapshot (meter);
    EXPECT_EQ (pixel (shot, 0, 6).getAlpha(), 0) << "top half empty at -30 of -60..0";
    EXPECT_EQ (pixel (shot, 0, 7), juce::Colours::green);
    EXPECT_EQ (pixel (shot, 1, 13), juce::Colours::green);

    // An empty range draws full or nothing, never from a division by zero.
    RLevelMeter flat (solid (2, 14, juce::Colours::green));
    flat.setMinimum (0.0f);
    flat.setMaximum (0.0f);
    // The level 0 equals both ends of the range and draws nothing; a level above them draws the
    // whole bar, with or without fading.
    EXPECT_EQ (pixel (snapshot (flat), 0, 13).getAlpha(), 0);
    flat.setLevel (1.0f);
    EXPECT_EQ (pixel (snapshot (flat), 0, 0), juce::Colours::green);
    flat.setFade (true);
    EXPECT_EQ (pixel (snapshot (flat), 0, 0), juce::Colours::green);
}

// Checks that the level picks one frame of a strip, and which images and frame counts leave the
// meter without frames.
TEST_F (ControlsTest, VuMeterFramesRunFromMinimumToMaximum)
{
    RVUMeter vu (SkinImages::vuStrip());
    EXPECT_EQ (vu.getNumFrames(), 60);
    EXPECT_FLOAT_EQ (vu.getMinimum(), -20.0f);
    EXPECT_EQ (vu.frameIndex(), 59) << "a new meter starts at 0 dB";
    // Twenty steps of 1 dB go from 0 to the minimum of -20, which is the first frame.
    for (int tick = 0; tick < 20; ++tick)
        vu.decayStep();
    EXPECT_EQ (vu.frameIndex(), 0);

    // Above the maximum reads higher, not like the same distance below it.
    RVUMeter hot (SkinImages::vuStrip());
    hot.setMaximum (6.0f);
    for (int tick = 0; tick < 3; ++tick)
        hot.decayStep();
    const int minus3 = hot.frameIndex();
    hot.setLevel (3.0f);
    EXPECT_GT (hot.frameIndex(), minus3);
    // 17 / 26 * 59 is 38.6, and the fraction is cut off rather than rounded.
    EXPECT_EQ (minus3, 38); // (-3 + 20) / 26 of the way up 59 frames

    RVUMeter wide (solid (30, 10, juce::Colours::red));
    EXPECT_EQ (wide.getNumFrames(), 0);
    EXPECT_EQ (pixel (snapshot (wide), 5, 5).getAlpha(), 0) << "no frame to show";
    wide.setNumFrames (1);
    EXPECT_EQ (wide.getNumFrames(), 0) << "fewer than two frames are ignored";
}

// Meters join the shared driver when built and leave it when destroyed, and the timer runs only
// while there are some. No messages are pumped here, so the two calls by hand are the only ticks.
TEST_F (ControlsTest, OneDriverTimerDecaysEveryMeter)
{
    auto* driver = RLevelMeterDriver::getInstance();
    EXPECT_FALSE (driver->isTimerRunning());
    {
        RLevelMeter a (solid (2, 14, juce::Colours::green));
        RVUMeter b (SkinImages::vuStrip());
        EXPECT_TRUE (driver->isTimerRunning());
        EXPECT_EQ (driver->getTimerInterval(), 50);
        driver->timerCallback();
        driver->timerCallback();
        EXPECT_FLOAT_EQ (a.getLevel(), -2.0f);
        EXPECT_FLOAT_EQ (b.getLevel(), -2.0f);
    }
    EXPECT_FALSE (driver->isTimerRunning()) << "the last meter gone stops the timer";
    // Both meters are destroyed by now, so a tick must find no entry left behind for them.
    driver->timerCallback();
}

// Checks that the white keys share the width exactly, and which keys carry a name.
TEST_F (ControlsTest, KeyboardRangeFillsItsWidth)
{
    struct Case
    {
        int low, high, width, whiteKeys;
        float keyWidth;
    };
    const Case cases[] = {
        { 36, 95, 574, 35, 574.0f / 35 },
        { 48, 72, 300, 15, 20.0f },
        { 1, 1, 300, 0, 0.0f }, // only a black key: the width stays as it was
    };
    for (const auto& c : cases)
    {
        juce::MidiKeyboardState state;
        CPlayerKeyboard keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);
        const float before = keyboard.getKeyWidth();
        keyboard.setAvailableRange (c.low, c.high);
        keyboard.setSize (c.width, 60);
        EXPECT_EQ (keyboard.countWhiteKeys(), c.whiteKeys);
        EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), c.whiteKeys == 0 ? before : c.keyWidth) << c.low << ".." << c.high;
        if (c.whiteKeys > 0)
        {
            // Holds because each high key here is white: its right edge is the right edge of the
            // keyboard.
            EXPECT_NEAR (keyboard.getKeyStartPosition (c.high) + keyboard.getKeyWidth(), (float) c.width, 0.01f);
        }
    }
    EXPECT_NEAR (574.0f / 35, 16.4f, 0.001f);

    // Key 60 is C4, as the tools and the README name it.
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);
    // Only the Cs are named; 127 is a G and 62 a D, so both stay blank.
    const std::pair<int, const char*> names[] = { { 60, "C4" }, { 0, "C-1" }, { 72, "C5" }, { 127, "" }, { 62, "" } };
    for (const auto& [note, name] : names)
        EXPECT_EQ (keyboard.getWhiteNoteText (note), name) << note;
    keyboard.showNoteNames = false;
    EXPECT_EQ (keyboard.getWhiteNoteText (60), "");
}

// Marks of the keys from..to (inclusive) in a set.
std::bitset<128> keys (int from, int to)
{
    std::bitset<128> set;
    for (int note = from; note <= to; ++note)
        set.set ((size_t) note);
    return set;
}

// Starts from the layout's 36 to 95 and checks how the marked keys extend it. The keys shrink to
// fit a moderate range; a range too wide for that keeps the layout's key width and scrolls.
TEST_F (ControlsTest, KeyboardWidensToTheInstrumentsKeysAndScrollsWhenTheyDoNotFit)
{
    struct Case
    {
        const char* what;
        std::bitset<128> mapped, switches;
        int low, high;
        bool scrolls;
        int lowestVisible;
    };
    const Case cases[] = {
        { "inside the layout's range", keys (40, 60), {}, 36, 95, false, 36 },
        { "32 key switches below it", keys (36, 60), keys (0, 31), 0, 95, false, 0 },
        { "a black key at the edge widens to the white one", keys (37, 97), {}, 36, 98, false, 36 },
        { "too wide to fit: scrolls, showing the layout's keys", keys (21, 127), keys (0, 3), 0, 127, true, 36 },
        { "too wide, none of the layout's keys plays: towards the lowest, the last key at the edge", keys (100, 127), keys (0, 20), 0, 127, true, 69 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MidiKeyboardState state;
        CPlayerKeyboard keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);
        // Without the buttons the whole 574 pixels belong to the keys, which the width checks
        // count on.
        keyboard.setScrollButtonsVisible (false);
        keyboard.setAvailableRange (36, 95);
        keyboard.setSize (574, 60);
        keyboard.setKeyMarks ({ c.mapped, c.switches, {} });
        EXPECT_EQ (keyboard.getRangeStart(), c.low);
        EXPECT_EQ (keyboard.getRangeEnd(), c.high);
        EXPECT_EQ (keyboard.isScrolling(), c.scrolls);
        EXPECT_EQ (keyboard.getLowestVisibleKey(), c.lowestVisible);
        if (c.scrolls)
            EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), 574.0f / 35);
        else
            EXPECT_NEAR (keyboard.getKeyStartPosition (c.high) + keyboard.getKeyWidth(), 574.0f, 0.01f);

        // Marks of another instrument start again from the layout's range.
        keyboard.setKeyMarks ({ keys (48, 50), {}, {} });
        EXPECT_EQ (keyboard.getRangeStart(), 36);
        EXPECT_EQ (keyboard.getRangeEnd(), 95);
        EXPECT_FALSE (keyboard.isScrolling());
    }
}

// Computer keys as the test says they are, in place of the X server's.
class HeldKeysKeyboard final : public CPlayerKeyboard
{
public:
    using CPlayerKeyboard::CPlayerKeyboard;
    std::set<int> down;

protected:
    bool isComputerKeyDown (const juce::KeyPress& key) const override { return down.count (key.getKeyCode()) > 0; }
};

// Writes note starts and ends into one list, so that their order and number can be compared.
// Channel and velocity are left out.
struct NoteLog final : juce::MidiKeyboardState::Listener
{
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { events.add ("on " + juce::String (note)); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { events.add ("off " + juce::String (note)); }
    juce::StringArray events;
};

// Checks that a note ends only after its key has stayed up for releaseDelayMs. A quick release and
// press, as key repeat sends them, must not restart it.
TEST_F (ControlsTest, AHeldComputerKeyIsOneNoteThroughTheXKeyRepeat)
{
    juce::MidiKeyboardState state;
    NoteLog log;
    // The inner block destroys the keyboard while the log is still listening, so the notes it ends
    // on its way out are recorded.
    state.addListener (&log);
    {
        HeldKeysKeyboard keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);
        // The set changes before the call, because keyStateChanged asks isComputerKeyDown for the
        // new state. The flag alone doesn't say which key moved.
        auto press = [&] (int key) { keyboard.down.insert (key); keyboard.keyStateChanged (true); };
        auto release = [&] (int key) { keyboard.down.erase (key); keyboard.keyStateChanged (false); };
        // The condition is never true, so messages are pumped for the full time; a delayed release
        // can't run without them.
        auto wait = [] (int ms) { pumpMessagesUntil ([] { return false; }, ms); };

        EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('a')));
        EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('z')));

        // "a" held for a while: X sends a release and a press 25 times a second.
        press ('a');
        for (int repeat = 0; repeat < 5; ++repeat)
        {
            release ('a');
            press ('a');
            // Five waits of half a delay add up to 2.5 delays, so a release that the next press
            // failed to cancel would show up as an "off 60".
            wait (CPlayerKeyboard::releaseDelayMs / 2);
        }
        EXPECT_EQ (log.events, juce::StringArray { "on 60" });

        // A second key during the first's repeat is its own note; a real release ends a note.
        press ('w');
        release ('a');
        // The release of "a" is still pending here, so only the new note is in the log.
        EXPECT_EQ (log.events, (juce::StringArray { "on 60", "on 61" }));
        // Well past the delay, 60 ends while 61 goes on, since "w" is still down.
        wait (CPlayerKeyboard::releaseDelayMs * 4);
        EXPECT_EQ (log.events, (juce::StringArray { "on 60", "on 61", "off 60" }));

        // A second stroke after the release is a second note.
        press ('a');
        EXPECT_EQ (log.events.size(), 4);
        EXPECT_EQ (log.events[3], "on 60");

        // Losing the focus, or the keyboard going, lets every key go.
        keyboard.focusLost (juce::Component::focusChangedDirectly);
        // Both notes end inside the call, with no wait for the delay. Their order isn't checked.
        EXPECT_EQ (log.events.size(), 6);
        EXPECT_TRUE (log.events.contains ("off 61"));
        press ('d');
    }
    EXPECT_EQ (log.events.strings.getLast(), "off 64");
    state.removeListener (&log);
}

// Fixes the overlay's layout at one size, the colours it derives from the one it is given, and the
// spinner's round.
TEST_F (ControlsTest, LoadingOverlayLayoutColoursAndSpinner)
{
    CLoadingComponent overlay;
    overlay.setSize (593, 242);
    // The spinner is centred, (593 - 50) / 2 = 271 rounded down. The hint and the bar follow below
    // it, each after a gap of 10.
    EXPECT_EQ (overlay.getSpinner().getBounds(), juce::Rectangle<int> (271, 58, 50, 50));
    EXPECT_EQ (overlay.getHint().getBounds(), juce::Rectangle<int> (0, 118, 593, 50));
    EXPECT_EQ (overlay.getProgressBar().getBounds(), juce::Rectangle<int> (50, 178, 493, 25));
    EXPECT_EQ (overlay.getHint().getText(), "Please wait...");
    EXPECT_EQ (overlay.getHint().getName(), "Hint");
    // A negative progress makes a JUCE progress bar show activity without a percentage.
    EXPECT_DOUBLE_EQ (overlay.getProgress(), -1.0);

    overlay.setColour (0xFF000000);
    EXPECT_EQ (overlay.getHint().findColour (juce::Label::textColourId), juce::Colours::black.contrasting (0.7f));
    EXPECT_EQ (overlay.getProgressBar().findColour (juce::ProgressBar::backgroundColourId), juce::Colours::black);
    EXPECT_EQ (pixel (snapshot (overlay), 2, 2), juce::Colours::black);

    auto& spinner = overlay.getSpinner();
    ASSERT_EQ (spinner.getAngles().size(), 13u);
    EXPECT_NEAR (spinner.getAngles().back(), 0.9996f, 1e-4f);
    // Index 0 is only the start: after the last angle, index 12, the round goes on at 1.
    for (int tick = 1; tick <= 12; ++tick)
    {
        spinner.timerCallback();
        EXPECT_EQ (spinner.getCurrentIndex(), tick);
    }
    spinner.timerCallback();
    EXPECT_EQ (spinner.getCurrentIndex(), 1) << "wraps past the last angle to the second";
    EXPECT_EQ (spinner.getNumChildComponents(), 0) << "the bright petal lives only as a fading copy";
}

// Paints a combo box with strong, distinct colours and probes single pixels, so each part can be
// told from its colour.
TEST_F (ControlsTest, ComboBoxDrawingFollowsItsColours)
{
    CLookAndFeel look;
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 15.0f);
    EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId), juce::Colour (0xFFFFFAFA));
    EXPECT_EQ (look.findColour (juce::ProgressBar::backgroundColourId), juce::Colour (0xFF00FFFF));

    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setBounds (0, 0, 120, 24);
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::black);
    box.setColour (juce::ComboBox::buttonColourId, juce::Colours::red);
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);
    // The box lays its text out first; the button takes the rest of its width.
    const int buttonX = box.getChildComponent (0)->getRight();
    const auto buttonArea = juce::Rectangle<int> (buttonX, 0, box.getWidth() - buttonX, box.getHeight());
    // 35% of the height lies above the middle, inside the upper arrow; the other point, 3 pixels
    // in from the button's left edge, is clear of the arrows.
    const auto arrowPoint = juce::Point<int> (buttonArea.getCentreX(), (int) (buttonArea.getHeight() * 0.35f));
    const auto besideArrow = juce::Point<int> (buttonArea.getX() + 3, buttonArea.getCentreY());

    auto shot = snapshot (box);
    EXPECT_GT (pixel (shot, besideArrow.x, besideArrow.y).getRed(), 100) << "the button is drawn";
    EXPECT_EQ (pixel (shot, arrowPoint.x, arrowPoint.y), juce::Colours::white);

    box.setColour (juce::ComboBox::buttonColourId, juce::Colours::transparentBlack);
    shot = snapshot (box);
    EXPECT_EQ (pixel (shot, besideArrow.x, besideArrow.y), juce::Colours::black) << "a transparent button is hidden";
    EXPECT_EQ (pixel (shot, arrowPoint.x, arrowPoint.y), juce::Colours::white) << "its arrows stay";

    box.setEnabled (false);
    shot = snapshot (box);
    EXPECT_EQ (pixel (shot, arrowPoint.x, arrowPoint.y), juce::Colours::black) << "a disabled box has no arrows";
    // Detaches the look while both objects are still alive.
    box.setLookAndFeel (nullptr);
}
} // namespace
} // namespace orvello::test
