#pragma once

#include "editor/CInstrumentBrowser.h"
#include "editor/CLoadingComponent.h"
#include "editor/CLookAndFeel.h"
#include "editor/CPlayerGUI.h"
#include "editor/CTooltipWindow.h"
#include "editor/CValueReadout.h"
#include "processor/CKLV.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

// The plug-in's editor window: the player panel built from the instrument's layout,
// the no-instruments panel, the loading overlay, the instrument and group menus, the
// choosers, note buttons, the on-screen keyboard and the meters. It belongs to the
// message thread: the processor's other threads only leave word in its CEditorLink,
// which timer 1 reads every 50 ms. Reads of groups, names, layout and image take the
// model lock only by trying, and are retried on the next tick while a load holds it.
// [message thread]
class CKLVGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public RFaderDelegate,
                public juce::MultiTimer
{
public:
    explicit CKLVGUI (CKLV& owner);
    ~CKLVGUI() override;

    enum TimerIds
    {
        linkTimer = 1,      // 50 ms: the link, meters, refreshes and rebuilds
        overlayTimer = 2,   // 1000 ms after a load starts: shows the overlay
        menuTimer = 3,      // a click on the instrument label that no second click followed
    };

    //==============================================================================
    /** Builds the panel from the loaded instrument's layout and takes its size. False,
        changing nothing, while a load holds the model lock (timer 1 tries again). */
    bool rebuildPanel();

    /** Copies every bound setting into its control, except controls held by the mouse.
        False, changing nothing, while a load holds the model lock. */
    bool refreshControls();

    /** The instrument menu: one item per instrument, or a submenu per folder when they
        lie in several; item id = list position + 1; the loaded one ticked. */
    juce::PopupMenu buildInstrumentMenu() const;

    /** Ids of the browser menu's own items; its instruments keep the instrument menu's ids. */
    enum BrowserMenuIds
    {
        openFileItem = -1,
        addFolderItem = -2,
        rescanItem = -3,
        firstRecentItem = -100,   // the recent instruments count down from here
    };
    static constexpr int maxRecentInstruments = 8;

    /** The browser's menu: the instrument menu, then "Open file...", "Add folder...",
        "Rescan" and the recent instruments, which it keeps for chooseFromBrowserMenu. */
    juce::PopupMenu buildBrowserMenu();
    void showBrowserMenu();
    /** Acts on an item of the browser menu; 0 (dismissed) does nothing. A recent item loads
        the file the menu showed, even when it was deleted or the list moved meanwhile. */
    void chooseFromBrowserMenu (int id);

    /** Loads the instrument before or after the loaded one (or the one that failed) in the
        list, wrapping around; with neither in the list, the last or the first. */
    void stepInstrument (int step);

    /** The instruments that loaded last, newest first, that still exist. */
    juce::StringArray getRecentInstruments() const;

    /** The group menu: one item per group, id = position + 1, the current group ticked.
        Empty while a load holds the model lock. */
    juce::PopupMenu buildGroupMenu() const;

    void showInstrumentMenu();
    void showGroupMenu();

    /** Makes groups[index] the current and only active group; other indices are ignored.
        The audio thread changes the active list at its next block. */
    void selectGroup (int index);

    /** The choosers: "Load Instrument" (button 3), "Open Instrument" (double-click on
        the instrument label) and "Locate instrument folder" ("Choose folder..."). The
        first two start in the instruments folder. */
    void chooseInstrumentToLoad();
    void chooseInstrumentToOpen();
    void chooseInstrumentFolder();
    /** "Add folder": a folder whose instruments join the list; the loaded one stays. */
    void chooseFolderToAdd();

    /** Mirrors a note, controller or bend into note buttons and knobs, no MIDI sent. */
    void mirrorIntoPanel (const juce::MidiMessage& message);

    /** A setting's value as its host parameter writes it ("-12.0 dB", "250 ms"), or in the
        setting's own unit without one; position is the knob position (0..1). Group
        bindings name the first group of selector. */
    juce::String settingText (int binding, const juce::var& selector, float position);

    /** Opens a text field over a knob or fader, filled with its value; Return writes what
        was typed (ignored without a number), Escape or a click elsewhere closes it. */
    void beginTypeIn (juce::Component& control);
    /** The host parameter a knob or fader bound to binding writes (group bindings: for the
        first group of selector); null when it writes none. */
    juce::RangedAudioParameter* hostParameterOf (int binding, const juce::var& selector);

    /** A control's right-click menu: "Learn MIDI controller" (ticked while learning) and,
        when a controller is bound, its number and "Forget". Items ids below. */
    juce::PopupMenu buildControlMenu (juce::Component& control);
    enum ControlMenuItems
    {
        learnItem = 1,
        forgetItem = 2,
    };
    /** Acts on the item chosen from a control's menu (0: none). */
    void controlMenuChosen (juce::Component& control, int item);

    /** The open type-in field; null when none is open. */
    juce::TextEditor* getTypeIn() { return typeIn.get(); }

    /** The size menu (right-click on the panel's background): one item per size step, id =
        its percent, the current one ticked. */
    juce::PopupMenu buildSizeMenu() const;
    /** Shows the editor at percent of its layout's size (the nearest step); kept in the state. */
    void setSizePercent (int percent);
    int getSizePercent() const { return sizePercent; }

    CPlayerGUI& getPanel() { return *panel; }
    CValueReadout& getValueReadout() { return *readout; }
    CLoadingComponent& getLoadingOverlay() { return *loadingOverlay; }
    /** Shown instead of the player panel while no instrument is loaded (the library is empty,
        or the instrument to load failed); null until first needed. */
    juce::Component* getNoInstrumentsPanel() { return noInstrumentsPanel.get(); }
    juce::Label* getNoInstrumentsLabel() { return noInstrumentsLabel.get(); }
    juce::TextButton* getChooseFolderButton() { return chooseFolderButton.get(); }
    CInstrumentBrowser& getBrowser() { return *browser; }
    CTooltipWindow& getTooltipWindow() { return *tooltips; }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void faderValueChanged (RFader& fader, bool flag) override;
    void timerCallback (int timerId) override;

private:
    CKLV& processor;
    std::unique_ptr<CPlayerGUI> panel;
    std::unique_ptr<CLoadingComponent> loadingOverlay;
    std::unique_ptr<juce::Component> noInstrumentsPanel;
    std::unique_ptr<juce::Label> noInstrumentsLabel;
    std::unique_ptr<juce::TextButton> chooseFolderButton;
    std::unique_ptr<CInstrumentBrowser> browser;
    juce::String loadedName;   // the engine's name of the instrument the panel shows
    juce::StringArray recentInMenu;   // the recent instruments of the last browser menu built
    // Dialogs and choosers have no parent to inherit the look from: the desktop's default
    // is this dark one while an editor is open.
    juce::SharedResourcePointer<CLookAndFeel> dialogLook;
    std::unique_ptr<CValueReadout> readout;
    std::unique_ptr<CTooltipWindow> tooltips;

    // Sizes in steps of the layout's: a host's or the corner's resize snaps to the nearest.
    class SizeSteps;
    std::unique_ptr<SizeSteps> sizeSteps;
    int naturalWidth = CPlayerGUI::defaultWidth, naturalHeight = CPlayerGUI::defaultHeight;
    int sizePercent = 100;
    bool sizeSnapWanted = false;   // resized off the step's size: timer 1 takes it
    juce::Rectangle<int> hostWindowAsked;   // the LV2 host's window when we last asked for our size
    std::unique_ptr<juce::TextEditor> typeIn;
    juce::Component::SafePointer<juce::Component> typeInTarget;

    // What of the link this editor has acted on.
    CEditorLink::LoadReport seenLoads;
    std::uint32_t seenRefreshes = 0;
    bool rebuildWanted = false;
    bool refreshWanted = false;

    // Set while the host's MIDI feeds the keyboard state, whose echoes are not sent back.
    bool feedingKeyboard = false;

    // Host parameters in a gesture, per control being dragged.
    std::map<juce::Component*, std::vector<juce::RangedAudioParameter*>> gestures;

    void checkLink();
    /** Panel (or notice) of that size with the browser strip under it, at the size step. */
    void layOut (int width, int height);
    /** Hides the panel behind the notice panel, saying why. */
    void showNoInstrument (const juce::String& why);
    juce::String noInstrumentText() const;
    juce::String instrumentsFolderPath() const;
    void updateBrowser();
    void rememberRecent (const juce::String& path);
    void connectControls();
    /** After a control's write: the value labels follow (at the next tick while a load holds the model lock). */
    void valuesChanged();
    /** Sets every value label; the caller holds the model lock. */
    void showValueLabels();
    juce::String controlText (juce::Component& control);
    void finishTypeIn (bool apply);
    void showControlMenu (juce::Component& control);
    void showSizeMenu();
    /** Sets the editor's size to the natural one at the current step. */
    void showAtSizeStep();
    juce::Rectangle<int> sizeStepBounds() const;
    /** When the LV2 host's window around the editor is not the editor's size, asks the host
        for the editor's. */
    void askHostForOurSize();
    void feedMeters();
    void showOverlay();
    void writeValue (juce::Component& control, float value, bool dragging);
    void endGesture (juce::Component& control);
    void setParameter (juce::RangedAudioParameter& parameter, float value, juce::Component& control, bool dragging);
    void sendNote (bool on, int note);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKLVGUI)
};
