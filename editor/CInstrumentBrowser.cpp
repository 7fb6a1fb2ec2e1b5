/*
 * Builds the strip's two arrows and its name button, hands each click to a callback its owner
 * sets, and places the buttons again whenever the strip is resized.
 */
#include "editor/CInstrumentBrowser.h"

#include "editor/CLookAndFeel.h"

CInstrumentBrowser::CInstrumentBrowser()
{
    previousButton.setTooltip ("Previous instrument");
    nextButton.setTooltip ("Next instrument");
    nameButton.setTooltip ("Instruments, folders and recent instruments");
    // The callbacks are read at the moment of the click, so they can be set after construction; an
    // empty one makes the click do nothing.
    previousButton.onClick = [this] { if (onPrevious) onPrevious(); };
    nextButton.onClick = [this] { if (onNext) onNext(); };
    nameButton.onClick = [this] { if (onMenu) onMenu(); };
    for (auto* button : { &previousButton, &nextButton, &nameButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (CLookAndFeel::darkControl));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (CLookAndFeel::lightText));
        button->setColour (juce::ComboBox::outlineColourId, juce::Colour (CLookAndFeel::darkOutline));
        addAndMakeVisible (*button);
    }
    setOpaque (true);
}

CInstrumentBrowser::~CInstrumentBrowser() = default;

void CInstrumentBrowser::setInstrumentName (const juce::String& text)
{
    name = text;
    nameButton.setButtonText (name + "  " + juce::String::charToString (0x25BE));
}

void CInstrumentBrowser::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void CInstrumentBrowser::resized()
{
    auto area = getLocalBounds().reduced (3);
    // Each arrow is 8 wider than the strip is high: at 260 x 26 the inner area is 254 x 20, each
    // arrow takes 28, and the name keeps 192.
    previousButton.setBounds (area.removeFromLeft (area.getHeight() + 8));
    nextButton.setBounds (area.removeFromRight (area.getHeight() + 8));
    nameButton.setBounds (area.reduced (3, 0));
}
