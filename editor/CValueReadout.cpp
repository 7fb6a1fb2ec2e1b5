/*
 * Shows a control's value in a small box next to it while the mouse is over it or drags it. follow
 * registers this object as a mouse listener on the control, and the mouse handlers pass the
 * control to showFor, which asks textOf for the text, sizes the box and places it within the
 * parent. The parent must be set before anything can show.
 */
#include "editor/CValueReadout.h"

#include <algorithm>

namespace
{
constexpr int padding = 5, gap = 3;
constexpr float fontHeight = 13.0f;
} // namespace

CValueReadout::CValueReadout (std::function<juce::String (juce::Component&)> textOfControl)
    : textOf (std::move (textOfControl))
{
    // Were the box to take the mouse, appearing over a control would end the hover that opened it.
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

CValueReadout::~CValueReadout() { forgetControls(); }

void CValueReadout::follow (juce::Component& control)
{
    control.addMouseListener (this, false);
    followed.add (&control);
}

bool CValueReadout::follows (const juce::Component& control) const
{
    return std::any_of (followed.begin(), followed.end(), [&control] (const auto& c) { return c.getComponent() == &control; });
}

void CValueReadout::forgetControls()
{
    // Controls deleted meanwhile read as null. The others must drop this listener, or they would
    // call it after its destruction.
    for (auto& control : followed)
        if (control != nullptr)
            control->removeMouseListener (this);
    followed.clear();
    hide();
}

void CValueReadout::showFor (juce::Component& control)
{
    auto* parent = getParentComponent();
    if (parent == nullptr || ! textOf)
        return;
    shown = &control;
    text = textOf (control);

    const juce::Font font (fontHeight * scale);
    const int margin = juce::roundToInt (padding * scale);
    const int width = font.getStringWidth (text) + 2 * margin;
    const int height = juce::roundToInt (font.getHeight()) + 2 * margin;
    const auto area = parent->getLocalArea (&control, control.getLocalBounds());
    int y = area.getY() - height - gap;
    // At scale 1 with a text height of 13 the box is 23 high: for a control from 10 to 60, above
    // would be 10 - 23 - 3 = -16, so it goes below, at 63.
    if (y < 0)
        y = area.getBottom() + gap;
    // The inner maximum keeps the limits in order when the box is wider than the parent; it then
    // starts at 0.
    const int x = juce::jlimit (0, std::max (0, parent->getWidth() - width), area.getCentreX() - width / 2);
    setBounds (x, juce::jlimit (0, std::max (0, parent->getHeight() - height), y), width, height);
    setVisible (true);
    toFront (false);
    repaint();
}

void CValueReadout::update (juce::Component& control)
{
    // Refreshes only a box already open on this control, so a value changed from elsewhere does
    // not pop one up.
    if (shown.getComponent() == &control && isVisible())
        showFor (control);
}

void CValueReadout::hide()
{
    shown = nullptr;
    setVisible (false);
}

void CValueReadout::setScale (float newScale)
{
    scale = juce::jlimit (0.5f, 4.0f, newScale);
    hide();
}

void CValueReadout::paint (juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xE81C1E22));
    g.fillRoundedRectangle (box, 4.0f * scale);
    g.setColour (juce::Colour (0xFF5A5F6A));
    g.drawRoundedRectangle (box, 4.0f * scale, scale);
    g.setColour (juce::Colour (0xFFF0F0F0));
    g.setFont (fontHeight * scale);
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}

void CValueReadout::mouseEnter (const juce::MouseEvent& e) { showFor (*e.eventComponent); }

void CValueReadout::mouseExit (const juce::MouseEvent& e)
{
    // A drag that leaves the control keeps its readout; mouseUp decides then whether it stays.
    if (! e.mods.isAnyMouseButtonDown() && shown.getComponent() == e.eventComponent)
        hide();
}

void CValueReadout::mouseDown (const juce::MouseEvent& e) { showFor (*e.eventComponent); }
// The framework runs the control's own handler before its listeners, so the text read here follows
// the drag's new value.
void CValueReadout::mouseDrag (const juce::MouseEvent& e) { showFor (*e.eventComponent); }

void CValueReadout::mouseUp (const juce::MouseEvent& e)
{
    // Released elsewhere: the control no longer has the mouse.
    if (e.eventComponent->isMouseOver())
        showFor (*e.eventComponent);
    else
        hide();
}

void CValueReadout::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails&) { showFor (*e.eventComponent); }
