/*
 * Fills JUCE's colour table with a dark scheme and replaces several of the toolkit's drawing
 * methods. The constructor writes the table once; JUCE's widgets look their colours up in it
 * later, when they paint. The combo box is drawn from the box's own colour lookups, while the menu
 * bar has a fixed grey. A later setColour on the same object replaces an entry, as
 * CPlayerGUI::buildFromLayout does for highlighted menu items.
 */
#include "editor/CLookAndFeel.h"

// These entries are fallbacks: a colour set on a component itself wins over them.
CLookAndFeel::CLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xFFFFFAFA));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xFFD3D3D3));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xFF00FFFF));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xFF87CEEB));

    // Menus, boxes, choosers and tips open over the dark panel and match it.
    const juce::Colour background (darkBackground), control (darkControl), outline (darkOutline), text (lightText),
        dim (dimText), accent (highlight);
    setColour (juce::ResizableWindow::backgroundColourId, background);
    setColour (juce::DocumentWindow::textColourId, text);
    setColour (juce::PopupMenu::backgroundColourId, control);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::headerTextColourId, dim);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour (juce::PopupMenu::highlightedTextColourId, text);
    setColour (juce::AlertWindow::backgroundColourId, background);
    setColour (juce::AlertWindow::textColourId, text);
    setColour (juce::AlertWindow::outlineColourId, outline);
    setColour (juce::TooltipWindow::backgroundColourId, control);
    setColour (juce::TooltipWindow::textColourId, text);
    setColour (juce::TooltipWindow::outlineColourId, outline);
    setColour (juce::FileChooserDialogBox::titleTextColourId, text);
    setColour (juce::FileBrowserComponent::currentPathBoxBackgroundColourId, control);
    setColour (juce::FileBrowserComponent::currentPathBoxTextColourId, text);
    setColour (juce::FileBrowserComponent::currentPathBoxArrowColourId, text);
    setColour (juce::FileBrowserComponent::filenameBoxBackgroundColourId, control);
    setColour (juce::FileBrowserComponent::filenameBoxTextColourId, text);
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, accent);
    setColour (juce::DirectoryContentsDisplayComponent::textColourId, text);
    setColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId, text);
    setColour (juce::ListBox::backgroundColourId, background);
    setColour (juce::ListBox::outlineColourId, outline);
    setColour (juce::ListBox::textColourId, text);
    setColour (juce::TreeView::backgroundColourId, background);
    setColour (juce::Label::textWhenEditingColourId, text);
    setColour (juce::TextEditor::backgroundColourId, control);
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::outlineColourId, outline);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);
    // Half alpha lets the editor's background show through the selection, so the accent is weaker
    // here than in lists.
    setColour (juce::TextEditor::highlightColourId, accent.withAlpha (0.5f));
    setColour (juce::CaretComponent::caretColourId, text);
    setColour (juce::ScrollBar::backgroundColourId, background);
}

CLookAndFeel::~CLookAndFeel() = default;

// JUCE also measures menu items with this font, so another height changes the size of the items.
juce::Font CLookAndFeel::getPopupMenuFont() { return juce::Font (15.0f); }

void CLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour (juce::Colour (0xFFD3D3D3));
    g.fillRect (0, 0, width, height);
}

// Paints from back to front: background, outline, button, arrows.
void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                                 int buttonW, int buttonH, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled() && (box.getParentComponent() == nullptr || box.getParentComponent()->isEnabled());

    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // Focus on the box itself doubles the outline; focus in a child, such as the text editor of an
    // editable box, does not.
    g.drawRect (0, 0, width, height, enabled && box.hasKeyboardFocus (false) ? 2 : 1);

    // Serves as both the lozenge's outline and its inset: a pressed button 20 wide is drawn 20 - 2
    // * 1.2 = 17.6 wide. Disabled takes precedence over pressed.
    const float thickness = ! enabled ? 0.3f : isButtonDown ? 1.2f : 0.5f;

    // The unmodified colour is kept for the alpha test below: contrasting() lays a faint tint over
    // a transparent colour, so a hidden button would appear while pressed.
    const auto declared = box.findColour (juce::ComboBox::buttonColourId);
    auto colour = declared.withMultipliedSaturation (box.hasKeyboardFocus (true) ? 1.3f : 0.9f);
    if (isButtonDown)
        colour = colour.contrasting (0.2f);
    colour = colour.withMultipliedAlpha (enabled ? 1.0f : 0.5f);

    // A fully transparent button colour hides the button.
    if (declared.getAlpha() != 0)
        drawGlassLozenge (g, (float) buttonX + thickness, (float) buttonY + thickness, (float) buttonW - 2.0f * thickness,
                          (float) buttonH - 2.0f * thickness, colour, thickness, -1.0f, true, true, true, true);

    // A hidden button still gets its arrows; a disabled box has none.
    if (enabled)
    {
        const auto x = (float) buttonX, y = (float) buttonY, w = (float) buttonW, h = (float) buttonH;
        juce::Path arrows;
        // In a 20 x 40 button at the origin the upper arrow has its tip at (10, 10) and its base
        // at y 18 from x 6 to 14; the lower one mirrors it, base at y 22 and tip at y 30.
        arrows.addTriangle (x + 0.5f * w, y + 0.25f * h, x + 0.7f * w, y + 0.45f * h, x + 0.3f * w, y + 0.45f * h);
        arrows.addTriangle (x + 0.5f * w, y + 0.75f * h, x + 0.7f * w, y + 0.55f * h, x + 0.3f * w, y + 0.55f * h);
        g.setColour (box.findColour (juce::ComboBox::arrowColourId));
        g.fillPath (arrows);
    }
}

// Left empty so that the base class's gradient is not drawn behind the toolbar items.
void CLookAndFeel::paintToolbarBackground (juce::Graphics&, int, int, juce::Toolbar&) {}
