#pragma once

#include "editor/CKnob.h"
#include "editor/CPlayerKeyboard.h"
#include "editor/LayoutXml.h"
#include "editor/RFader.h"
#include "editor/RLevelMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

class CUserInteraction;
class MInstrument;

/** Who hears the panel's controls (the editor window); any pointer may be null. */
struct CPlayerGUIListeners
{
    juce::Slider::Listener* knobs = nullptr;
    juce::Button::Listener* buttons = nullptr;
    juce::ComboBox::Listener* combos = nullptr;
    RFaderDelegate* faders = nullptr;
    juce::MouseListener* labels = nullptr;
    juce::MidiKeyboardState::Listener* keyboard = nullptr;

    /** Every role taken by one editor that implements them all. */
    template <class Editor>
    static CPlayerGUIListeners of (Editor* editor)
    {
        return { editor, editor, editor, editor, editor, editor };
    }
};

// The player panel: labels, knobs, buttons, combo boxes, faders, meters and keyboards built
// from the instrument's layout over its background image. [message thread]
class CPlayerGUI : public juce::Component
{
public:
    /** engine may be null (the built-in layout over light grey); interaction shows the layout's failure
        boxes and may be null (nobody is told). Nothing is built before buildFromLayout. */
    CPlayerGUI (MInstrument* engine, CPlayerGUIListeners editor = {}, CUserInteraction* interaction = nullptr);
    ~CPlayerGUI() override;

    /** Panel size when the layout gives none, and the limits of a side. */
    static constexpr int defaultWidth = 600, defaultHeight = 250, maxSide = 4096;

    /** The fifteen colour ids a control reads from the attribute named id + 100. */
    static const std::array<int, 15> layoutColourIds;

    /** Rebuilds every control from the engine's layout. When the layout is empty, does not
        parse or has no "player" root, builds the built-in layout over the built-in background
        instead, tells the person why (naming instrumentFile) and returns false. */
    bool buildFromLayout (const juce::String& instrumentFile = {});
    /** Builds the control for one element, or null for a tag that makes none. */
    juce::Component* createControl (const LayoutElement& element);
    /** The first skin image of that number; invalid when there is none. */
    juce::Image findImage (int number) const;
    /** The item names of a combo bound to binding (empty for unknown bindings). */
    static juce::StringArray comboItemNames (int binding);
    /** Stores the combo's "2" and "9" properties and adds the items of its binding. */
    void fillComboItems (juce::ComboBox& combo, const LayoutElement& element);
    /** Keeps only the images a knob, button, meter or fader names in its property "1". */
    void dropUnusedImages();

    void paint (juce::Graphics&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}

    juce::MidiKeyboardState keyboardState;

    const std::vector<std::unique_ptr<CPlayerKeyboard>>& getKeyboards() const { return keyboards; }
    const std::vector<std::unique_ptr<juce::Label>>& getLabels() const { return labels; }
    /** Labels showing a setting's value: "2" its binding, "3" set for a combo setting, "9" the groups. */
    const std::vector<std::unique_ptr<juce::Label>>& getValueLabels() const { return valueLabels; }
    const std::vector<std::unique_ptr<juce::Slider>>& getKnobs() const { return knobs; }
    const std::vector<std::unique_ptr<juce::ComboBox>>& getCombos() const { return combos; }
    const std::vector<std::unique_ptr<juce::Button>>& getButtons() const { return buttons; }
    const std::vector<std::unique_ptr<RFader>>& getFaders() const { return faders; }
    const std::vector<std::unique_ptr<RLevelMeter>>& getMeters() const { return meters; }
    const std::vector<juce::Image>& getImages() const { return images; }
    /** Every control in creation order (bottom to top). */
    const std::vector<juce::Component*>& getControls() const { return controls; }
    const juce::Image& getBackground() const { return background; }
    const juce::String& getWebsite() const { return website; }

    /** Why the last build fell back to the built-in layout ("Layout XML Format Error" with the
        reader's message and place, or "No Player Node found"); empty after a build of the
        instrument's own layout. */
    const juce::String& getLastError() const { return lastError; }

    /** Shows a failure notice the build had to keep back, once the panel is on screen. [message thread] */
    void showHeldFailure();

private:
    MInstrument* engine;
    CPlayerGUIListeners editor;
    CUserInteraction* interaction;

    std::vector<std::unique_ptr<CPlayerKeyboard>> keyboards;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::vector<std::unique_ptr<juce::Label>> valueLabels;
    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<juce::ComboBox>> combos;
    std::vector<std::unique_ptr<juce::Button>> buttons;
    std::vector<std::unique_ptr<RFader>> faders;
    std::vector<std::unique_ptr<RLevelMeter>> meters;
    std::vector<juce::Image> images;
    std::vector<juce::Component*> controls;
    juce::Image background;
    juce::String website;
    juce::String lastError;
    juce::String heldFailureTitle, heldFailureText;

    void clearControls();
    /** Decodes the images of an "images" element that some image control names. */
    void addImages (const LayoutElement& element, const std::set<int>& wanted);
    void applyAttributes (juce::Component& control, const LayoutElement& element);
    void fail (const juce::String& title, const juce::String& message, const juce::String& reason);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerGUI)
};
