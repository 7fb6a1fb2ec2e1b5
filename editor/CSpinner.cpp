/*
 * Draws a ring of dim petals and, on each timer tick, lights the next one with a short-lived child
 * that leaves a fading copy behind. The timer runs only while the component is visible. Painting
 * and ticking both lay out the petal before asking for a rotation, because the pivot comes from
 * the petal's fields.
 */
#include "editor/CSpinner.h"

#include <memory>

CSpinner::CSpinner()
{
    // Accumulated in single precision, as the trail's positions always were: 13 angles.
    for (float angle = 0.0f; angle <= 1.0f; angle += 0.0833f)
        angles.push_back (angle);
    setBufferedToImage (true);
}

CSpinner::~CSpinner() { stopTimer(); }

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer (75);
    else
        stopTimer();
}

void CSpinner::layOutPetal()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    petalWidth = w / 11.0f;
    petalHeight = h / 3.8f;
    petalX = w / 2.0f - petalWidth / 2.0f;
    petalY = h - petalHeight;
    petal.clear();
    petal.addRoundedRectangle (petalX, petalY, petalWidth, petalHeight, h / 40.0f);
}

juce::AffineTransform CSpinner::rotation (float fraction) const
{
    return juce::AffineTransform::rotation (fraction * juce::MathConstants<float>::twoPi, petalX + petalWidth / 2.0f,
                                            petalY - petalHeight / 1.1f);
}

void CSpinner::paint (juce::Graphics& g)
{
    layOutPetal();
    g.setColour (juce::Colours::darkgrey.withAlpha ((juce::uint8) 0x4C));
    // The 13th angle is 12 * 0.0833 = 0.9996, almost a full turn, so drawing it would darken petal
    // 0 twice.
    for (std::size_t i = 0; i + 1 < angles.size(); ++i)
        g.fillPath (petal, rotation (angles[i]));
}

void CSpinner::timerCallback()
{
    const int count = (int) angles.size();
    // Cycles 1 to 12 and never returns to 0, since index 12 already lights the top position.
    current = current + 1 >= count ? 1 : current + 1;
    layOutPetal();
    auto bright = std::make_unique<ProgressPetal> (petal, rotation (angles[(std::size_t) current]));
    bright->setVisible (true);
    addAndMakeVisible (*bright);
    bright->setBounds (0, 0, getWidth(), getHeight());
    // Destroying it at once hands it to the animator, which fades a copy of it out.
    bright.reset();
}

CSpinner::ProgressPetal::ProgressPetal (const juce::Path& petalPath, const juce::AffineTransform& petalTransform)
    : transform (petalTransform), path (petalPath)
{
    setInterceptsMouseClicks (false, false);
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    // The fade needs a parent and bounds, so the tick sets both before destroying the petal.
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().fadeOut (this, 500);
    setVisible (false);
}

void CSpinner::ProgressPetal::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::darkgrey.withAlpha ((juce::uint8) 0xCC));
    g.fillPath (path, transform);
}
