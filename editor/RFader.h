#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class RFader;

/** Hears every value change a fader makes itself. */
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    /** flag: false while dragging, true for clicks, double-clicks and wheel moves. */
    virtual void faderValueChanged (RFader& fader, bool flag) = 0;
};

// A thumb image sliding over the panel's background; dragged ten times finer while Shift
// is held. A Ctrl-click asks for a type-in and a right-click for a menu. [message thread]
class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader();
    ~RFader() override;

    void setImage (const juce::Image& thumbImage);
    /** Clamps v to 0..1; when it changes, repaints and (with notify) tells the delegate. */
    void setValue (float v, bool flag, bool notify);
    float getValue() const { return value; }

    void setVertical (bool isVertical);
    bool isVertical() const { return vertical; }

    RFaderDelegate* delegate = nullptr;
    /** Called on a Ctrl-click and on a right-click; neither moves the thumb. */
    std::function<void()> onTypeInRequest;
    std::function<void()> onMenuRequest;

    static constexpr int fineFactor = 10;

    int getThumbWidth() const;
    int getThumbHeight() const;
    /** The thumb's free travel in pixels, 0 when it is at least as long as the fader. */
    int getTravel() const;
    /** The thumb's top or left edge. */
    int getThumbPosition() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    juce::Image thumb;
    bool is2x = false;
    float value = 1.0f;
    float dragStart = 0.0f;        // thumb position when the drag or its last change of mode began
    int dragStartOffset = 0;       // the mouse's offset along the fader at that moment
    int lastOffset = 0;
    bool dragging = false;
    bool fine = false;
    bool clickTaken = false;
    bool vertical = true;
    float defaultValue = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
