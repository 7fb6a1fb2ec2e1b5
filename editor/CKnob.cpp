/*
 * Draws a slider as one frame of a film strip, chosen by the slider's value. setImage works out
 * direction and frame count from the strip's shape, taking frames as square. For other shapes
 * setNumFrames must follow it, as each setImage overwrites the count.
 */
#include "editor/CKnob.h"

#include "editor/SkinImages.h"

#include <cmath>

CKnob::CKnob() = default;
CKnob::~CKnob() = default;

void CKnob::setImage (const juce::Image& newImage)
{
    image = newImage;
    if (! image.isValid())
    {
        image = {};
        frames = frameWidth = frameHeight = 0;
        repaint();
        return;
    }
    is2x = SkinImages::scaleOf (image) == 2;
    const int scale = is2x ? 2 : 1;
    vertical = image.getWidth() <= image.getHeight();
    // A strip 64 wide and 640 high is vertical with 640 / 64 = 10 frames; at 2x each covers 32 by
    // 32 in the component.
    frames = vertical ? image.getHeight() / image.getWidth() : image.getWidth() / image.getHeight();
    frameWidth = frameHeight = (vertical ? image.getWidth() : image.getHeight()) / scale;
    setSize (frameWidth, frameHeight);
    repaint();
}

void CKnob::setNumFrames (int n)
{
    if (n < 1)
        return;
    frames = n;
    if (! image.isValid())
    {
        frameWidth = frameHeight = 0;
        setSize (0, 0);
        return;
    }
    const int scale = is2x ? 2 : 1;
    if (vertical)
    {
        frameWidth = image.getWidth() / scale;
        frameHeight = image.getHeight() / (scale * n);
    }
    else
    {
        frameHeight = image.getHeight() / scale;
        frameWidth = image.getWidth() / (scale * n);
    }
    setSize (frameWidth, frameHeight);
    repaint();
}

int CKnob::frameIndex() const
{
    if (frames <= 0)
        return 0;
    // The slider asks its (const) range; JUCE just does not mark it so.
    const double proportion = const_cast<CKnob*> (this)->valueToProportionOfLength (getValue());
    // With 10 frames, a proportion of 0.5 gives index 4 and 1.0 gives 9; 0 gives -1, which the
    // clamp lifts to 0.
    const int index = (int) std::lround (proportion * frames) - 1;
    return juce::jlimit (0, frames - 1, index);
}

void CKnob::paint (juce::Graphics& g)
{
    if (! image.isValid() || frames <= 0)
    {
        g.setColour (juce::Colour (0xFFD3D3D3));
        g.fillRect (getLocalBounds());
        return;
    }
    const int scale = is2x ? 2 : 1;
    // The source rectangle is in image pixels, so the scale divided out of the frame size is
    // multiplied back.
    const int sourceWidth = frameWidth * scale;
    const int sourceHeight = frameHeight * scale;
    // Frames need not be square: each starts one frame extent further along the strip.
    const int offset = frameIndex() * (vertical ? sourceHeight : sourceWidth);
    g.drawImage (image, 0, 0, frameWidth, frameHeight, vertical ? 0 : offset, vertical ? offset : 0, sourceWidth, sourceHeight);
}
