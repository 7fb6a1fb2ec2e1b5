/*
 * Turns mouse gestures into a value between 0 and 1 and draws the thumb where that value puts it.
 * A press on the thumb starts a drag that mouseDrag follows; a press elsewhere acts on release, in
 * mouseUp. Gestures that move the thumb end in setValue, which clamps, repaints and tells the
 * delegate, while getThumbPosition maps the value back to pixels for hit-testing and painting.
 */
#include "editor/RFader.h"

#include "editor/SkinImages.h"

#include <cmath>
#include <utility>

RFader::RFader() = default;
RFader::~RFader() = default;

void RFader::setImage (const juce::Image& thumbImage)
{
    thumb = thumbImage.isValid() ? thumbImage : juce::Image();
    is2x = SkinImages::scaleOf (thumb) == 2;
    repaint();
}

void RFader::setVertical (bool isVertical)
{
    vertical = isVertical;
    repaint();
}

// A 62-pixel-wide image flagged 2x gives 31, so hit-testing and drawing share logical pixels.
int RFader::getThumbWidth() const { return thumb.isValid() ? thumb.getWidth() / (is2x ? 2 : 1) : 0; }
int RFader::getThumbHeight() const { return thumb.isValid() ? thumb.getHeight() / (is2x ? 2 : 1) : 0; }

int RFader::getTravel() const
{
    return std::max (0, vertical ? getHeight() - getThumbHeight() : getWidth() - getThumbWidth());
}

// With a travel of 100 and a value of 0.25, the thumb sits at 75 when vertical and at 25 when
// horizontal.
int RFader::getThumbPosition() const
{
    const float travel = (float) getTravel();
    return (int) (vertical ? travel * (1.0f - value) : travel * value);
}

void RFader::setValue (float v, bool flag, bool notify)
{
    v = juce::jlimit (0.0f, 1.0f, v);
    // NaN passes through jlimit, as its comparisons are false, and must not reach value.
    if (v == value || std::isnan (v))
        return;
    value = v;
    repaint();
    if (notify && delegate != nullptr)
        delegate->faderValueChanged (*this, flag);
}

void RFader::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    clickTaken = (e.mods.isPopupMenu() && onMenuRequest) || (e.mods.isCommandDown() && onTypeInRequest);
    if (clickTaken)
    {
        if (e.mods.isPopupMenu())
            onMenuRequest();
        else
            onTypeInRequest();
        return;
    }
    const auto mouse = e.position.roundToInt();
    const int along = vertical ? mouse.y : mouse.x;
    const int position = getThumbPosition();
    const int length = vertical ? getThumbHeight() : getThumbWidth();
    if (position <= along && along <= position + length)
    {
        dragStart = (float) position;
        dragStartOffset = lastOffset = 0;
        fine = e.mods.isShiftDown();
        dragging = true;
    }
}

void RFader::mouseDrag (const juce::MouseEvent& e)
{
    // A thumb as long as the fader has nowhere to go.
    const int travel = getTravel();
    if (! dragging || travel <= 0)
        return;
    const auto offset = e.getOffsetFromDragStart();
    const int along = vertical ? offset.y : offset.x;
    // Restarting from the value avoids a jump. Vertical, travel 100: a thumb dragged from 40 by 20
    // is at 60; if Shift is then down at offset 30, the position is 60 + 10 / 10 = 61.
    if (e.mods.isShiftDown() != fine)
    {
        // The motion since the previous event is in the new mode.
        dragStart = (float) travel * (vertical ? 1.0f - value : value);
        dragStartOffset = lastOffset;
        fine = e.mods.isShiftDown();
    }
    lastOffset = along;
    const float position = dragStart + (float) (along - dragStartOffset) / (fine ? (float) fineFactor : 1.0f);
    // Only setValue clamps, so a thumb dragged past its end stays there until the mouse comes back
    // as far.
    setValue (vertical ? 1.0f - position / (float) travel : position / (float) travel, false, true);
}

void RFader::mouseUp (const juce::MouseEvent& e)
{
    // The release of a click that asked for a menu or type-in must not also move the thumb.
    if (std::exchange (clickTaken, false))
        return;
    const int travel = getTravel();
    // The thumb's leading edge, not its middle, goes to the release point; points beyond the
    // travel clamp to the end.
    if (! dragging && travel > 0)
    {
        const auto mouse = e.position.roundToInt();
        if (vertical)
            setValue (1.0f - (float) mouse.y / (float) travel, true, true);
        else
            setValue ((float) mouse.x / (float) travel, true, true);
    }
    dragging = false;
}

void RFader::mouseDoubleClick (const juce::MouseEvent&) { setValue (defaultValue, true, true); }

void RFader::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    if (! vertical && std::abs (wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;
    setValue (value + delta, true, true);
}

void RFader::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled());
    if (! enabled || ! thumb.isValid())
        return;
    const int position = getThumbPosition();
    g.drawImage (thumb, vertical ? 0 : position, vertical ? position : 0, getThumbWidth(), getThumbHeight(), 0, 0,
                 thumb.getWidth(), thumb.getHeight());
}
