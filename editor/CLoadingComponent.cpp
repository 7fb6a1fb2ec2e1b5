/*
 * Lays out and colours the overlay of spinner, hint and progress bar. setProgress only writes the
 * double that the bar was constructed on; the bar polls it through its own timer.
 */
#include "editor/CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    hint.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (spinner);
    addAndMakeVisible (hint);
    addAndMakeVisible (bar);
    setOpaque (false);
}

CLoadingComponent::~CLoadingComponent() = default;

void CLoadingComponent::setColour (juce::uint32 argb)
{
    colour = juce::Colour (argb);
    hint.setColour (juce::Label::textColourId, colour.contrasting (0.7f));
    bar.setColour (juce::ProgressBar::foregroundColourId, colour.contrasting (0.5f));
    bar.setColour (juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::setProgress (double value) { progress = value; }

void CLoadingComponent::paint (juce::Graphics& g) { g.fillAll (colour); }

void CLoadingComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // With a height of 325 the spinner spans 100 to 150, the hint 160 to 210 and the bar 220 to
    // 245.
    spinner.setBounds ((w - 50) / 2, (h - 125) / 2, 50, 50);
    hint.setBounds (0, spinner.getBottom() + 10, w, 50);
    bar.setBounds (50, hint.getBottom() + 10, w - 100, 25);
}
