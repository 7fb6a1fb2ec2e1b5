/*
 * Leaves a plain drag to the slider base class and computes the value itself from the moment Shift
 * is seen until the button is released. mouseDown decides whether the click is a request instead,
 * and clickTaken keeps the drag and release of such a click from the base class, which never saw
 * it start.
 */
#include "editor/CRotaryKnob.h"

CRotaryKnob::CRotaryKnob()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setRange (0.0, 1.0, 0.0);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setMouseDragSensitivity (pixelsForFullRange);
}

CRotaryKnob::~CRotaryKnob() = default;

void CRotaryKnob::mouseDown (const juce::MouseEvent& e)
{
    ownDrag = fine = false;
    clickTaken = false;
    lastY = e.position.y;
    if (isEnabled() && e.mods.isPopupMenu() && onMenuRequest)
        clickTaken = true;
    else if (isEnabled() && e.mods.isCommandDown() && onTypeInRequest)
        clickTaken = true;
    if (! clickTaken)
    {
        juce::Slider::mouseDown (e);
        return;
    }
    if (e.mods.isPopupMenu())
        onMenuRequest();
    else
        onTypeInRequest();
}

void CRotaryKnob::anchor (bool isFine)
{
    // From the previous event: the motion since then is in the new mode.
    ownDrag = true;
    fine = isFine;
    anchorProportion = valueToProportionOfLength (getValue());
    anchorY = lastY;
}

void CRotaryKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (clickTaken || ! isEnabled())
        return;
    const bool shift = e.mods.isShiftDown();
    if (! ownDrag && ! shift)
        juce::Slider::mouseDrag (e);
    else
    {
        // Re-anchoring at each change of mode keeps the value from jumping. A drag of 25 pixels
        // upward then adds 25 / 250 = 0.1 of the range, or 25 / 2500 = 0.01 with Shift.
        if (! ownDrag || shift != fine)
            anchor (shift);
        const double pixels = (double) pixelsForFullRange * (fine ? fineFactor : 1);
        const double proportion = juce::jlimit (0.0, 1.0, anchorProportion + (double) (anchorY - e.position.y) / pixels);
        setValue (proportionOfLengthToValue (proportion), juce::sendNotificationSync);
    }
    lastY = e.position.y;
}

void CRotaryKnob::mouseUp (const juce::MouseEvent& e)
{
    if (clickTaken)
    {
        clickTaken = false;
        return;
    }
    ownDrag = false;
    juce::Slider::mouseUp (e);
}
