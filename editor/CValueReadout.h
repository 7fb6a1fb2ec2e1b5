#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The value of the knob or fader under the mouse, in a small box over the control: shown
// on hover, while dragging and after a wheel move, hidden when the mouse leaves (not while
// a button holds the control). It lives in its parent, above the panel. [message thread]
class CValueReadout : public juce::Component
{
public:
    /** textOf gives a followed control's value as its reader wants it. */
    explicit CValueReadout (std::function<juce::String (juce::Component&)> textOf);
    ~CValueReadout() override;

    /** Shows the control's value whenever the mouse is on it. */
    void follow (juce::Component& control);
    bool follows (const juce::Component& control) const;
    /** Stops following every control (before they are deleted) and hides. */
    void forgetControls();

    /** Shows the control's value next to it, above it when there is room in the parent. */
    void showFor (juce::Component& control);
    /** Shows the text again when control is the one shown (its value changed elsewhere). */
    void update (juce::Component& control);
    void hide();
    /** Draws the box and its text larger by scale (the editor's size step). */
    void setScale (float newScale);

    juce::Component* getControl() const { return shown.getComponent(); }
    const juce::String& getText() const { return text; }

    void paint (juce::Graphics&) override;

private:
    std::function<juce::String (juce::Component&)> textOf;
    juce::Array<juce::Component::SafePointer<juce::Component>> followed;
    juce::Component::SafePointer<juce::Component> shown;
    juce::String text;
    float scale = 1.0f;

    // Heard from the followed controls: the readout itself takes no clicks.
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CValueReadout)
};
