#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace orvello::test
{
/** A test with JUCE's GUI side (message manager, desktop) running. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

/** True when an X server answers (the suite runs one; tests that need a peer skip without). */
bool haveDisplay();

/** Moves the X server's pointer as a mouse does: XTest on a connection of its own, so the
    windows hear of it as of a person's move. False without an X server or XTest. */
bool movePointerTo (juce::Point<int> screenPosition);

/** The component drawn on its own at the given scale, without a window. */
juce::Image snapshot (juce::Component& component, float scale = 1.0f);

/** An image file's bytes as a layout's image text ("count.encoded"). */
std::string imageText (const juce::Image& image);

/** A solid image of one colour. */
juce::Image solid (int width, int height, juce::Colour colour);

/** Pixel colour at logical (x, y) of a snapshot. */
juce::Colour pixel (const juce::Image& image, int x, int y);

/** Compares with tests/editor/golden/NAME.png (small tolerance); ORVELLO_UPDATE_GOLDEN=1
    rewrites the file instead. A mismatch leaves NAME.actual.png in the build folder. */
void expectMatchesGolden (const juce::Image& image, const std::string& name);

/** A mouse event on component at position, from the desktop's main mouse source. */
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                             bool dragged = false, juce::ModifierKeys mods = {});
} // namespace orvello::test
