/*
 * Draws a dB level from a skin image, as a growing bar, a fading picture or one frame of a
 * filmstrip. setLevel only raises the level and the shared driver brings it down through
 * decayStep, so a short peak stays visible while it falls. Painting places the level between
 * minimum and maximum, except when fading, which uses the minimum alone.
 */
#include "editor/RLevelMeter.h"

#include "editor/RLevelMeterDriver.h"
#include "editor/SkinImages.h"

#include <cmath>

RLevelMeter::RLevelMeter (const juce::Image& newImage)
{
    setImage (newImage);
    setLevel (0.0f); // a new meter starts full and falls
    setOpaque (false);
    RLevelMeterDriver::getInstance()->addMeter (this);
}

// The driver holds a raw pointer and would otherwise tick a dead meter.
RLevelMeter::~RLevelMeter() { RLevelMeterDriver::getInstance()->removeMeter (this); }

void RLevelMeter::setImage (const juce::Image& newImage)
{
    image = newImage.isValid() ? newImage : juce::Image();
    is2x = SkinImages::scaleOf (image) == 2;
    setSize (image.getWidth() / scale(), image.getHeight() / scale());
    horizontal = image.getHeight() < image.getWidth();
    repaint();
}

void RLevelMeter::setLevel (float dB)
{
    if (dB > level)
    {
        level = dB;
        repaint();
    }
}

// Comes to rest within 1 dB below the minimum: from 0 with a minimum of -30, 31 ticks end at -31.
void RLevelMeter::decayStep()
{
    if (level >= minimum)
    {
        level -= 1.0f;
        repaint();
    }
}

void RLevelMeter::fallToRest()
{
    if (level >= minimum)
    {
        // Level -10.5 with minimum -30 drops floor (19.5) + 1 = 20 dB to -30.5, just where 20
        // decay steps would leave it.
        level -= std::floor (level - minimum) + 1.0f;
        repaint();
    }
}

void RLevelMeter::setMinimum (float dB)
{
    minimum = dB;
    repaint();
}

void RLevelMeter::setMaximum (float dB)
{
    // Tests the old range, so a range moving wholly above the old maximum needs this call before
    // setMinimum.
    if (maximum > minimum)
    {
        maximum = dB;
        repaint();
    }
}

void RLevelMeter::setFade (bool shouldFade)
{
    fade = shouldFade;
    repaint();
}

float RLevelMeter::levelFromGain (float gain)
{
    // The negated test also catches NaN.
    if (! (gain > 0.0f))
        return -100.0f;
    return std::max (-100.0f, 20.0f * std::log10 (gain));
}

float RLevelMeter::proportion() const
{
    // An empty range shows full above its one value and empty below it.
    if (maximum == minimum)
        return level > minimum ? 1.0f : 0.0f;
    return std::min (1.0f, std::abs (std::max (level - minimum, 0.0f) / (minimum - maximum)));
}

void RLevelMeter::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;
    const int s = scale();
    if (fade)
    {
        const float beyond = minimum == 0.0f ? (level >= 0.0f ? 0.0f : 1.0f) : std::abs (level / minimum);
        g.setOpacity (1.0f - std::min (beyond, 1.0f));
        g.drawImageAt (image, 0, 0);
        return;
    }
    const float p = proportion();
    if (horizontal)
    {
        const int width = (int) (p * (float) image.getWidth() / (float) s);
        g.drawImage (image, 0, 0, width, image.getHeight() / s, 0, 0, width * s, image.getHeight());
    }
    else
    {
        const int l = (int) (p * (float) image.getHeight() / (float) s);
        // Source and target start at the same height, so the bar uncovers the picture from the
        // bottom instead of stretching it.
        g.drawImage (image, 0, getHeight() - l, image.getWidth() / s, l, 0, (getHeight() - l) * s, image.getWidth(), l * s);
    }
}

// Assumes square frames: a 100 x 6000 strip has 60. The size stays that of the whole strip until
// setNumFrames.
RVUMeter::RVUMeter (const juce::Image& newImage) : RLevelMeter (newImage)
{
    minimum = -20.0f;
    // A strip wider than tall has no frames and shows nothing.
    frames = image.isValid() ? image.getHeight() / image.getWidth() : 0;
}

RVUMeter::~RVUMeter() = default;

// setImage sizes the meter to the whole strip again, so this must follow it.
void RVUMeter::setNumFrames (int n)
{
    if (n < 2)
        return;
    frames = n;
    setSize (image.getWidth() / scale(), image.getHeight() / (n * scale()));
    repaint();
}

int RVUMeter::frameIndex() const
{
    if (frames <= 0 || ! image.isValid())
        return 0;
    // The share of the range from minimum to maximum, so levels above 0 dB read higher, not lower.
    const float p = maximum == minimum ? (level > minimum ? 1.0f : 0.0f)
                                       : juce::jlimit (0.0f, 1.0f, (level - minimum) / (maximum - minimum));
    const int d = image.getHeight() / frames;
    if (d <= 0)
        return 0;
    // A 6000-pixel strip of 60 frames at half range gives 5900 * 0.5 / 100 = 29.5, so frame 29;
    // the last frame needs the full maximum.
    return (int) ((float) (image.getHeight() - d) * p / (float) d);
}

void RVUMeter::paint (juce::Graphics& g)
{
    if (frames <= 0 || ! image.isValid())
        return;
    const int s = scale();
    const int d = image.getHeight() / frames;
    if (d <= 0)
        return;
    g.drawImage (image, 0, 0, image.getWidth() / s, d / s, 0, d * frameIndex(), image.getWidth(), d);
}
