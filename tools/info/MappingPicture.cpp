/*
 * Draws one key and velocity plane per group, stacked from top to bottom, and encodes the result
 * as PNG bytes in memory. Each group gets its title, plane and axes, and then two passes over its
 * zones: first the fills, then outlines, root marks and numbers on top. Both passes ask zoneArea
 * for the rectangle, so fill and outline agree.
 */
#include "tools/info/MappingPicture.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace orvello::tools
{
namespace
{
// Turns a zone's ranges into pixels, both ends included. Reversed ranges are swapped and values
// outside 0 to 127 clamped, so the rectangle is at least one key wide and one velocity high and
// stays on the plane. Keys 60 to 71 with velocities 64 to 127 give x 40 + 60 * 8 = 520, the top of
// the plane, 96 wide and 128 high.
juce::Rectangle<int> zoneArea (const ZoneRecord& zone, int planeTop)
{
    const int keyLow = std::clamp (std::min (zone.keyLow, zone.keyHigh), 0, 127);
    const int keyHigh = std::clamp (std::max (zone.keyLow, zone.keyHigh), 0, 127);
    const int velocityLow = std::clamp (std::min (zone.velocityLow, zone.velocityHigh), 0, 127);
    const int velocityHigh = std::clamp (std::max (zone.velocityLow, zone.velocityHigh), 0, 127);
    const int x = MappingPicture::left + keyLow * MappingPicture::keyWidth;
    const int y = planeTop + (127 - velocityHigh) * MappingPicture::velocityHeight;
    return { x, y, (keyHigh - keyLow + 1) * MappingPicture::keyWidth, (velocityHigh - velocityLow + 1) * MappingPicture::velocityHeight };
}

void drawAxes (juce::Graphics& g, int planeTop)
{
    g.setColour (juce::Colour (0xFF606060));
    g.setFont (10.0f);
    // Key 0 is labelled C-1, so octave 5 puts C4 at key 60, x 520. Ticks and labels use the 16
    // pixels that groupHeight leaves below the plane.
    for (int octave = 0; octave <= 10; ++octave)
    {
        const int x = MappingPicture::left + octave * 12 * MappingPicture::keyWidth;
        g.drawVerticalLine (x, static_cast<float> (planeTop + MappingPicture::planeHeight), static_cast<float> (planeTop + MappingPicture::planeHeight + 4));
        g.drawText ("C" + juce::String (octave - 1), x + 2, planeTop + MappingPicture::planeHeight, 40, 14, juce::Justification::centredLeft);
    }
    for (const int velocity : { 1, 64, 127 })
        g.drawText (juce::String (velocity), 0, planeTop + (127 - velocity) * MappingPicture::velocityHeight - 6, MappingPicture::left - 4, 12,
                    juce::Justification::centredRight);
}
} // namespace

bool MappingPicture::draw (const QdxWriter& instrument, std::vector<unsigned char>& png, std::string& error)
{
    // An instrument without groups still gets the height of one, a blank image of 1080 by 296
    // pixels.
    const int groups = std::max<int> (1, static_cast<int> (instrument.groups.size()));
    juce::Image image (juce::Image::ARGB, width, groups * groupHeight, true, juce::SoftwareImageType());
    {
        // The drawing context ends with this block, before the image is encoded.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (background));
        for (std::size_t index = 0; index < instrument.groups.size(); ++index)
        {
            const auto& group = instrument.groups[index];
            const int top = static_cast<int> (index) * groupHeight;
            const int planeTop = top + titleHeight;
            g.setColour (juce::Colours::black);
            g.setFont (14.0f);
            g.drawText ("Group " + juce::String (index + 1) + " \"" + juce::String::fromUTF8 (group.name.c_str()) + "\": "
                            + juce::String (group.zones.size()) + " zones",
                        left, top + 4, width - left, titleHeight - 6, juce::Justification::centredLeft);
            g.setColour (juce::Colour (plane));
            g.fillRect (left, planeTop, 128 * keyWidth, planeHeight);
            drawAxes (g, planeTop);

            // Translucent fills: overlapping zones show darker where they overlap.
            for (const auto& zone : group.zones)
            {
                g.setColour (juce::Colour (zone.record.playMode == 2 ? loopedFill : playedFill).withAlpha (0.75f));
                g.fillRect (zoneArea (zone.record, planeTop));
            }
            g.setFont (9.0f);
            // A second pass, because a later zone's fill would otherwise tint the outlines and
            // numbers of earlier ones.
            for (std::size_t z = 0; z < group.zones.size(); ++z)
            {
                const auto& record = group.zones[z].record;
                const auto area = zoneArea (record, planeTop);
                g.setColour (juce::Colour (0xFF1F3F5F));
                g.drawRect (area, 1);
                const int rootX = left + record.rootKey * keyWidth + keyWidth / 2;
                // The mark sits in the middle of the key, x 524 for key 60. A root key outside the
                // zone's own key range gets no mark.
                if (record.rootKey >= 0 && record.rootKey <= 127 && rootX > area.getX() && rootX < area.getRight())
                {
                    g.setColour (juce::Colour (rootMark));
                    g.drawVerticalLine (rootX, static_cast<float> (area.getY() + 1), static_cast<float> (area.getBottom() - 1));
                }
                // The number needs at least two keys (16 pixels) and five velocities (10 pixels);
                // smaller zones stay unnumbered.
                if (area.getWidth() >= 12 && area.getHeight() >= 10)
                {
                    g.setColour (juce::Colours::black);
                    g.drawText (juce::String (z + 1), area.reduced (1), juce::Justification::centred, false);
                }
            }
        }
    }
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat format;
    // png is replaced only after the encoding succeeded; on failure it keeps its old content.
    if (! format.writeImageToStream (image, stream))
        return (error = "cannot encode the picture as PNG"), false;
    const auto* bytes = static_cast<const unsigned char*> (stream.getData());
    png.assign (bytes, bytes + stream.getDataSize());
    return true;
}

} // namespace orvello::tools
