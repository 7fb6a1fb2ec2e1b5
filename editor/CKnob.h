#pragma once

#include "editor/CRotaryKnob.h"

// A rotary slider drawn from a filmstrip of frames. [message thread]
class CKnob : public CRotaryKnob
{
public:
    CKnob();
    ~CKnob() override;

    /** Takes the strip and sizes the knob to one square frame; an invalid image leaves the
        knob without image. */
    void setImage (const juce::Image& image);
    /** Splits the strip into n frames (n >= 1) and sizes the knob to one of them. */
    void setNumFrames (int n);

    /** The strip's frame shown for the current value. */
    int frameIndex() const;

    int getNumFrames() const { return frames; }
    int getFrameWidth() const { return frameWidth; }
    int getFrameHeight() const { return frameHeight; }

    void paint (juce::Graphics&) override;

private:
    juce::Image image;
    int frames = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    bool vertical = true;
    bool is2x = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKnob)
};
