#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A bar (or fading) meter in dB drawn from a skin image; it rises through setLevel and falls
// one dB per tick of the shared driver. [message thread]
class RLevelMeter : public juce::Component
{
public:
    explicit RLevelMeter (const juce::Image& image);
    ~RLevelMeter() override;

    void setImage (const juce::Image& image);
    /** Raises the level; a lower value is ignored (the meter falls by decayStep). */
    void setLevel (float dB);
    float getLevel() const { return level; }
    void setMinimum (float dB);
    /** Takes effect only while the current maximum is above the current minimum. */
    void setMaximum (float dB);
    float getMinimum() const { return minimum; }
    float getMaximum() const { return maximum; }

    void setFade (bool shouldFade);

    /** One tick of decay: 1 dB down while the level is at or above the minimum. */
    void decayStep();
    /** Every tick of decay at once: where the meter comes to rest without sound. */
    void fallToRest();

    /** A linear peak as dB, floored at -100. */
    static float levelFromGain (float gain);

    void paint (juce::Graphics&) override;

protected:
    juce::Image image;
    bool fade = false;
    float minimum = -30.0f;
    float maximum = 0.0f;
    float level = -30.0f;
    bool horizontal = false;
    bool is2x = false;

    int scale() const { return is2x ? 2 : 1; }
    /** Share of the range from the minimum up to the level, 0..1. */
    float proportion() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeter)
};

// A meter showing one frame of a vertical filmstrip: the first frame at the minimum, the last
// at the maximum. [message thread]
class RVUMeter : public RLevelMeter
{
public:
    explicit RVUMeter (const juce::Image& image);
    ~RVUMeter() override;

    /** Splits the strip into n frames (n >= 2) and sizes the meter to one. */
    void setNumFrames (int n);
    int getNumFrames() const { return frames; }
    /** The frame shown for the current level. */
    int frameIndex() const;

    void paint (juce::Graphics&) override;

private:
    int frames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RVUMeter)
};
