#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A rotary slider dragged up and down: ten times finer while Shift is held, typed into
// after a Ctrl-click, and a menu on a right-click instead of a drag. [message thread]
class CRotaryKnob : public juce::Slider
{
public:
    CRotaryKnob();
    ~CRotaryKnob() override;

    /** Pixels of vertical drag over the whole range, and how many times finer Shift makes it. */
    static constexpr int pixelsForFullRange = 250, fineFactor = 10;

    /** Called on a Ctrl-click (no value change follows). */
    std::function<void()> onTypeInRequest;
    /** Called on a right-click (no value change follows). */
    std::function<void()> onMenuRequest;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    // A click that asked for a type-in or a menu: its drag and release move nothing.
    bool clickTaken = false;
    // Once Shift is pressed in a drag the rest of it is measured from the last change of mode.
    bool ownDrag = false;
    bool fine = false;
    double anchorProportion = 0.0;
    float anchorY = 0.0f;
    float lastY = 0.0f;

    void anchor (bool isFine);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CRotaryKnob)
};
