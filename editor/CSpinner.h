#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The loading overlay's busy indicator: twelve dim petals and a bright one that moves on
// every tick, leaving a fading trail. [message thread]
class CSpinner : public juce::Component, public juce::Timer
{
public:
    CSpinner();
    ~CSpinner() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    int getCurrentIndex() const { return current; }
    const std::vector<float>& getAngles() const { return angles; }

    // One bright petal; it fades out when destroyed while showing.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal (const juce::Path& path, const juce::AffineTransform& transform);
        ~ProgressPetal() override;
        void paint (juce::Graphics&) override;

    private:
        juce::AffineTransform transform;
        juce::Path path;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressPetal)
    };

private:
    float petalWidth = 0, petalHeight = 0, petalX = 0, petalY = 0;
    juce::Path petal;
    std::vector<float> angles;
    int current = 0;

    void layOutPetal();
    juce::AffineTransform rotation (float fraction) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CSpinner)
};
