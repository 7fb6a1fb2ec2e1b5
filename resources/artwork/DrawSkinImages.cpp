// Draws the built-in skin images at double resolution into a folder:
//     orvello_draw_skin_images resources/skin
// The build embeds the PNGs it writes; run it again after changing the art.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
constexpr float S = 2.0f; // every logical pixel is two image pixels

const juce::Colour panelTop (0xFF2C3036), panelBottom (0xFF17191D), ink (0xFFB9C0C8), dimInk (0xFF7D858F),
    accent (0xFFE0A040), displayFill (0xFF0B0E12);

// Takes the height in logical pixels and doubles it here, so callers must not scale it themselves.
juce::Font font (float logicalHeight, bool bold)
{
    return juce::Font ("DejaVu Sans", logicalHeight * S, bold ? juce::Font::bold : juce::Font::plain);
}

// The box and the text height are both logical and are scaled inside. Text that does not fit gets
// no ellipsis, as the last argument to drawText is false.
void caption (juce::Graphics& g, const juce::String& text, float x, float y, float w, float h, juce::Colour colour,
              float height = 8.0f, juce::Justification where = juce::Justification::centred)
{
    g.setColour (colour);
    g.setFont (font (height, true).withExtraKerningFactor (0.12f));
    g.drawText (text, juce::Rectangle<float> (x, y, w, h) * S, where, false);
}

// A fine, fixed grain so the panel does not look like a flat fill.
void grain (juce::Image& image, juce::Rectangle<int> area, int strength)
{
    // The constant seed gives the same noise on every run, so redrawing unchanged art does not
    // alter the grain.
    juce::Random random (0x5eed);
    // Pixels are reached directly with no clipping, so the area must lie inside the image.
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            auto c = pixels.getPixelColour (x, y);
            // With strength 3 the random part runs from -3 to 3; every third row is lifted by one,
            // giving -2 to 4 there and a faint horizontal texture.
            const int n = random.nextInt (2 * strength + 1) - strength + ((y % 3) == 0 ? 1 : 0);
            // The same shift goes to red, green and blue, so the grain changes brightness and
            // hardly the hue. The clamp stops a dark channel from wrapping round: 2 - 3 gives 0,
            // not 255.
            const auto shift = [n] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) v + n); };
            pixels.setPixelColour (x, y, juce::Colour (shift (c.getRed()), shift (c.getGreen()), shift (c.getBlue()), c.getAlpha()));
        }
}

// Makes an area look sunk into the panel with three layers: a dark copy moved up, the fill over
// it, and a light outline moved down. The order matters, since the fill must hide all of the dark
// copy but its top edge. The one-pixel shifts are image pixels, while the rectangle and corner are
// logical.
void recess (juce::Graphics& g, juce::Rectangle<float> logical, float corner, juce::Colour fill)
{
    const auto r = logical * S;
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (r.translated (0, -1.0f), corner * S);
    g.setColour (fill);
    g.fillRoundedRectangle (r, corner * S);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.drawRoundedRectangle (r.translated (0, 1.0f), corner * S, 1.0f);
}

juce::Image background()
{
    // The image is 1186 by 484 pixels for a panel of 593 by 242.
    juce::Image image (juce::Image::ARGB, 593 * 2, 242 * 2, true);
    {
        // This Graphics ends with its block, before grain opens the same pixels directly. A second
        // one draws everything else, so the noise lies only in the panel gradient and not over
        // captions or recesses.
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (panelTop, 0, 0, panelBottom, 0, (float) image.getHeight(), false));
        g.fillAll();
    }
    grain (image, image.getBounds(), 3);

    juce::Graphics g (image);
    // Title bar.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A3F47), 0, 0, juce::Colour (0xFF24282E), 0, 40 * S, false));
    g.fillRect (juce::Rectangle<float> (0, 0, 593, 40) * S);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRect (juce::Rectangle<float> (0, 40, 593, 1) * S);
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    // Half a logical pixel is one image pixel: a thin highlight right under the dark line, which
    // together read as an edge.
    g.fillRect (juce::Rectangle<float> (0, 41, 593, 0.5f) * S);
    g.setColour (accent);
    g.fillRoundedRectangle (juce::Rectangle<float> (14, 13, 4, 14) * S, 1.0f * S);
    caption (g, "TEVRANDOR", 24, 8, 200, 24, ink, 15.0f, juce::Justification::centredLeft);
    caption (g, "SAMPLE PLAYER", 138, 8, 150, 24, dimInk, 8.0f, juce::Justification::centredLeft);
    caption (g, "PELLMARK", 440, 8, 140, 24, dimInk, 9.0f, juce::Justification::centredRight);

    // Display behind the instrument and group labels, with the output meters and panic button.
    recess (g, { 62, 55, 444, 53 }, 4.0f, displayFill);
    // Gradient points are given in image pixels, so the logical heights 55 and 85 are scaled by
    // hand. The tint starts at alpha 0x22, about 13 percent, and fades to nothing.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x2244AAFF), 0, 55 * S, juce::Colour (0x00000000), 0, 85 * S, false));
    // Kept one logical pixel inside the display's left, right and top edges, so the tint does not
    // spill over its rim.
    g.fillRoundedRectangle (juce::Rectangle<float> (63, 56, 442, 30) * S, 3.0f * S);
    caption (g, "INSTRUMENT", 70, 62, 96, 21, dimInk, 7.5f, juce::Justification::centredLeft);
    caption (g, "GROUP", 70, 82, 76, 23, dimInk, 7.5f, juce::Justification::centredLeft);
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.fillRect (juce::Rectangle<float> (466, 60, 0.5f, 43) * S);
    g.setColour (juce::Colours::black);
    g.fillRect (juce::Rectangle<float> (478, 66, 10, 16) * S);
    caption (g, "L R", 474, 57, 18, 9, dimInk, 5.0f);

    // Knob sections.
    const float knobX[] = { 95, 168, 242, 329, 413, 497 };
    // Paired by index with the knob centres above; a new knob needs an entry in both arrays and a
    // higher loop count.
    const char* const names[] = { "ATTACK", "DECAY", "SUSTAIN", "RELEASE", "VOLUME", "PAN" };
    // The envelope's four knobs, then the master's two.
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    // 371 is halfway between the RELEASE knob at 329 and the VOLUME knob at 413. This light line
    // and the dark one to its left are one image pixel wide each and form a groove.
    g.fillRect (juce::Rectangle<float> (371, 118, 0.5f, 54) * S);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRect (juce::Rectangle<float> (370.5f, 118, 0.5f, 54) * S);
    for (int i = 0; i < 6; ++i)
    {
        const auto centre = juce::Point<float> (knobX[i], 143.5f) * S;
        const float radius = 23.0f * S;
        // Dark at the top and lighter at the bottom, the reverse of a raised surface, so the disc
        // looks hollow.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF121417), centre.x, centre.y - radius, juce::Colour (0xFF30343B),
                                                 centre.x, centre.y + radius, false));
        g.fillEllipse (juce::Rectangle<float> (radius * 2, radius * 2).withCentre (centre));
        // Scale ticks around the knob's travel.
        for (int t = 0; t <= 10; ++t)
        {
            // Angles run clockwise from the top. Tick 0 is at 1.2 pi (216 degrees, lower left),
            // tick 5 at 2 pi (straight up) and tick 10 at 2.8 pi (lower right), which leaves a gap
            // of 72 degrees at the bottom.
            const float angle = juce::MathConstants<float>::pi * (1.2f + 1.6f * (float) t / 10.0f);
            const auto inner = centre.getPointOnCircumference (radius + 1.5f * S, angle);
            // Ticks 0, 5 and 10 mark the ends and the middle of the travel, so they are twice as
            // long as the others and brighter.
            const auto outer = centre.getPointOnCircumference (radius + (t % 5 == 0 ? 4.5f : 3.0f) * S, angle);
            g.setColour ((t % 5 == 0 ? ink : dimInk).withAlpha (0.8f));
            g.drawLine ({ inner, outer }, 0.6f * S);
        }
        // The box is 72 wide and centred on the knob. The closest knobs are 73 apart, so
        // neighbouring captions cannot overlap.
        caption (g, names[i], knobX[i] - 36, 167, 72, 11, ink, 7.5f);
    }

    // Bed for the keyboard.
    recess (g, { 6, 177, 581, 64 }, 3.0f, juce::Colour (0xFF08090B));
    return image;
}

// Two frames of 34 by 34 side by side, released on the left and pressed on the right. Sizes here
// are image pixels already, so nothing is multiplied by S.
juce::Image button()
{
    juce::Image image (juce::Image::ARGB, 68, 34, true);
    juce::Graphics g (image);
    for (int state = 0; state < 2; ++state)
    {
        // The margin of two pixels leaves room for the shadow, one pixel lower, inside the frame.
        const auto area = juce::Rectangle<float> ((float) state * 34.0f, 0, 34, 34).reduced (2.0f);
        const bool down = state == 1;
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRoundedRectangle (area.translated (0, 1), 5.0f);
        g.setGradientFill (juce::ColourGradient (down ? juce::Colour (0xFFB3261E) : juce::Colour (0xFF4A4F57), area.getX(), area.getY(),
                                                 down ? juce::Colour (0xFF6E120D) : juce::Colour (0xFF23262B), area.getX(), area.getBottom(), false));
        g.fillRoundedRectangle (area, 5.0f);
        g.setColour (juce::Colours::white.withAlpha (down ? 0.25f : 0.15f));
        g.drawRoundedRectangle (area.reduced (0.5f), 5.0f, 1.0f);
        // A stop sign: the panic action silences every voice.
        juce::Path stop;
        const auto c = area.getCentre();
        for (int k = 0; k < 8; ++k)
        {
            // Corners sit at 22.5 degrees and every 45 degrees after it; the half step at the
            // start gives the octagon a flat top and bottom rather than a point.
            const auto p = c.getPointOnCircumference (8.0f, juce::MathConstants<float>::pi * (0.125f + 0.25f * (float) k));
            k == 0 ? stop.startNewSubPath (p) : stop.lineTo (p);
        }
        // Joins the eighth corner to the first, so the stroke has no open end there.
        stop.closeSubPath();
        g.setColour (down ? juce::Colour (0xFFFFE0D0) : juce::Colour (0xFFE05040));
        g.strokePath (stop, juce::PathStrokeType (2.0f));
        g.fillRect (juce::Rectangle<float> (c.x - 4.0f, c.y - 1.0f, 8.0f, 2.0f));
    }
    return image;
}

// Drawn in image pixels. The body spans 4 to 64 down the image and its shadow reaches 67, just
// inside the height of 68.
juce::Image faderThumb()
{
    juce::Image image (juce::Image::ARGB, 62, 68, true);
    juce::Graphics g (image);
    const auto area = juce::Rectangle<float> (0, 0, 62, 68).reduced (3.0f, 4.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (area.translated (0, 3), 6.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFE8EBEF), 0, area.getY(), juce::Colour (0xFF8C939C), 0, area.getBottom(), false));
    g.fillRoundedRectangle (area, 6.0f);
    for (int i = 0; i < 5; ++i)
    {
        // Five grip lines start at 14, 22, 30, 38 and 46, each a dark line two pixels high with a
        // light one under it.
        const float y = area.getY() + 10.0f + (float) i * 8.0f;
        g.setColour (juce::Colours::black.withAlpha (0.25f));
        g.fillRect (area.getX() + 6.0f, y, area.getWidth() - 12.0f, 2.0f);
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.fillRect (area.getX() + 6.0f, y + 2.0f, area.getWidth() - 12.0f, 1.0f);
    }
    g.setColour (accent);
    // Painted last because it covers 32.5 to 35.5 and so overlaps the light edge of the third grip
    // line, at 32 to 33.
    g.fillRect (area.getX() + 2.0f, area.getCentreY() - 1.5f, area.getWidth() - 4.0f, 3.0f);
    return image;
}

// A fully lit bar in image pixels, red at the top and green at the bottom.
juce::Image meter()
{
    juce::Image image (juce::Image::ARGB, 4, 28, true);
    juce::Graphics g (image);
    juce::ColourGradient fill (juce::Colour (0xFFFF4A3A), 0, 0, juce::Colour (0xFF2FD36B), 0, 28, false);
    // Positions count from the red end, so yellow falls about 8 pixels below the top.
    fill.addColour (0.3, juce::Colour (0xFFFFD04A));
    g.setGradientFill (fill);
    g.fillAll();
    // Darkens rows 1, 4, 7 and so on to 25, leaving two bright rows between them so the bar looks
    // segmented.
    for (int y = 1; y < 28; y += 3)
    {
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRect (0, y, 4, 1);
    }
    return image;
}

// Stacks 60 frames of 200 by 200 pixels, one above the other, in an image 12000 pixels high. Each
// frame repeats the whole dial; only the needle and its shadow differ.
juce::Image vuStrip()
{
    constexpr int frames = 60, side = 200;
    juce::Image image (juce::Image::ARGB, side, side * frames, true);
    juce::Graphics g (image);
    const float sweep = 0.8f; // radians either side of upright
    for (int f = 0; f < frames; ++f)
    {
        // Every vertical position below must include this offset, or the part would land in the
        // first frame.
        const float top = (float) (f * side);
        // The inset keeps the face and its shadow, three pixels lower, within their own frame.
        const auto face = juce::Rectangle<float> (0, top, (float) side, (float) side).reduced (6.0f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRoundedRectangle (face.translated (0, 3), 14.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFF4E9CF), 0, face.getY(), juce::Colour (0xFFD9C79E), 0, face.getBottom(), false));
        g.fillRoundedRectangle (face, 14.0f);
        g.setColour (juce::Colour (0xFF3B3326));
        g.drawRoundedRectangle (face, 14.0f, 3.0f);

        // The pivot is 164 pixels down the frame and the scale radius is 116, so the scale peaks
        // at 48.
        const juce::Point<float> pivot (side / 2.0f, top + side * 0.82f);
        const float radius = side * 0.58f;
        for (int t = 0; t <= 20; ++t)
        {
            const float angle = -sweep + 2.0f * sweep * (float) t / 20.0f;
            // Tick 15 lies at -0.8 + 1.6 * 15 / 20 = 0.4 radians, which is half the sweep and the
            // point where the red arc begins. Change both together.
            const bool hot = t >= 15;
            g.setColour (hot ? juce::Colour (0xFFC0281C) : juce::Colour (0xFF2A241A));
            g.drawLine ({ pivot.getPointOnCircumference (radius - (t % 5 == 0 ? 14.0f : 8.0f), angle),
                          pivot.getPointOnCircumference (radius, angle) },
                        t % 5 == 0 ? 3.0f : 1.6f);
        }
        juce::Path arc;
        arc.addCentredArc (pivot.x, pivot.y, radius + 3.0f, radius + 3.0f, 0, -sweep, sweep * 0.5f, true);
        g.setColour (juce::Colour (0xFF2A241A));
        g.strokePath (arc, juce::PathStrokeType (2.0f));
        juce::Path hotArc;
        hotArc.addCentredArc (pivot.x, pivot.y, radius + 3.0f, radius + 3.0f, 0, sweep * 0.5f, sweep, true);
        g.setColour (juce::Colour (0xFFC0281C));
        g.strokePath (hotArc, juce::PathStrokeType (4.0f));
        g.setColour (juce::Colour (0xFF3B3326));
        // font doubles its argument even here, so this text is 22 image pixels high.
        g.setFont (font (11.0f, true));
        g.drawText ("VU", juce::Rectangle<float> (0, top + side * 0.5f, (float) side, 24.0f), juce::Justification::centred);

        // Dividing by frames - 1 lets the last frame reach the end of the scale: frame 0 is at
        // -0.8 and frame 59 at 0.8. With an even number of frames none is exactly upright.
        const float angle = -sweep + 2.0f * sweep * (float) f / (float) (frames - 1);
        const auto tip = pivot.getPointOnCircumference (radius - 4.0f, angle);
        g.setColour (juce::Colours::black.withAlpha (0.2f));
        g.drawLine ({ pivot.translated (3, 3), tip.translated (3, 3) }, 2.5f);
        g.setColour (juce::Colour (0xFF151515));
        g.drawLine ({ pivot, tip }, 2.5f);
        g.setColour (juce::Colour (0xFF3B3326));
        // Drawn after the needle to cover its lower end.
        g.fillEllipse (juce::Rectangle<float> (22, 22).withCentre (pivot));
    }
    return image;
}

// False when the file cannot be opened or the PNG encoder reports failure.
bool write (const juce::Image& image, const juce::File& file)
{
    // A JUCE file stream opens an existing file at its end, so without this the new image would be
    // appended to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

// Exit codes are 0 when all images were written, 1 when one failed and 2 for a wrong argument
// count.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: orvello_draw_skin_images FOLDER\n", stderr);
        return 2;
    }
    // Must outlive all the drawing below, since fonts and images rely on JUCE being initialised.
    juce::ScopedJuceInitialiser_GUI gui;
    // A relative folder is taken from the working directory; an absolute path is used as it
    // stands.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();
    // The chain stops at the first failure: later images are neither drawn nor written, and files
    // already written stay.
    const bool ok = write (background(), folder.getChildFile ("background.png")) && write (button(), folder.getChildFile ("button.png"))
                    && write (faderThumb(), folder.getChildFile ("fader_thumb.png")) && write (meter(), folder.getChildFile ("meter.png"))
                    && write (vuStrip(), folder.getChildFile ("vu_strip.png"));
    if (! ok)
        std::fprintf (stderr, "orvello_draw_skin_images: cannot write into %s\n", folder.getFullPathName().toRawUTF8());
    return ok ? 0 : 1;
}
