/*
 * Shows the player panel with the instrument strip under it and keeps both in step with the
 * engine, the host and the loader. Moves of a control go out through the listener methods as host
 * parameters, engine events or direct writes. The way back is a 50 ms timer that polls the editor
 * link for ended loads, refresh requests and mirrored MIDI. The model lock guarding the engine's
 * groups is tried, not waited for, and a rebuild or refresh that misses it stays flagged for a
 * later tick. Layout is kept in natural units and shown through one size step in percent.
 */
#include "editor/CKLVGUI.h"

#include "editor/CLookAndFeel.h"
#include "editor/ControlBindings.h"
#include "processor/EngineText.h"
#include "processor/InstrumentFolders.h"
#include "records/SharedField.h"

#include <cmath>

using namespace controlBindings;

namespace
{
// Fills the area no part covers, such as the gap beside a panel narrower than the strip's minimum
// width.
constexpr juce::uint32 neutralColour = 0xFFD3D3D3;

// The keys a zone of an enabled group answers, and the key switches with the active ones.
CPlayerKeyboard::KeyMarks keyMarksOf (const MInstrument& engine)
{
    CPlayerKeyboard::KeyMarks marks;
    for (const auto* group : engine.groups)
    {
        // A disabled group adds nothing, neither its keys nor its switch note.
        if (loadShared (group->disabled) != 0)
            continue;
        if (loadShared (group->switchMode) == 2)
            if (const int note = loadShared (group->switchNote); note >= 0 && note < 128)
            {
                marks.switches.set ((size_t) note);
                if (loadShared (group->active) != 0)
                    marks.activeSwitches.set ((size_t) note);
            }
        // Clamps the group's range to the 128 MIDI notes, then cuts each zone's range to it: a
        // group of 36 to 200 with a zone of 30 to 40 marks 36 to 40. Ranges that do not meet mark
        // nothing.
        const int low = std::max (0, (int) loadShared (group->keyLow)), high = std::min (127, (int) loadShared (group->keyHigh));
        for (const auto* zone : group->zones)
            for (int note = std::max (low, (int) zone->keyLow); note <= std::min (high, (int) zone->keyHigh); ++note)
                marks.mapped.set ((size_t) note);
    }
    return marks;
}

// A control's role is kept in its component properties: "2" holds the binding number that the
// methods below branch on, "9" the group selector, "10" a button's note number, and "3" tells a
// value label to show a combo's item name.
int bindingOf (const juce::Component& control) { return bindingNumber (control.getProperties()["2"]); }

// The folder part of an instrument path; "/" for a file at the root, the path itself
// when it has no folder.
juce::String folderOf (const juce::String& path)
{
    const int separator = path.lastIndexOfChar ('/');
    if (separator < 0)
        return path;
    return separator == 0 ? juce::String ("/") : path.substring (0, separator);
}

// The folder's last name without an extension, for its submenu.
juce::String folderTitle (const juce::String& folder)
{
    // For "/" nothing follows the last slash, so the whole string stays the title. The text after
    // the last dot is cut off: "/banks/Grand.bank" is titled "Grand".
    auto name = folder.fromLastOccurrenceOf ("/", false, false);
    if (name.isEmpty())
        name = folder;
    return name.containsChar ('.') ? name.upToLastOccurrenceOf (".", false, false) : name;
}

} // namespace

//==============================================================================
class CKLVGUI::SizeSteps : public juce::ComponentBoundsConstrainer
{
public:
    // Holds a reference and reads the editor's natural size and percentage afresh at each check,
    // so the editor needs to set those before it changes its size.
    explicit SizeSteps (CKLVGUI& owner) : editor (owner) {}

    /** The step nearest to width of the natural width, in percent. */
    static int nearestStep (int width, int naturalWidth)
    {
        // 900 of a natural 800 is 112.5 percent. Of two steps equally near, the one earlier in the
        // list stays, since only a strictly smaller distance replaces it. The max keeps a natural
        // width of 0 from dividing by zero.
        const double percent = 100.0 * width / std::max (1, naturalWidth);
        int nearest = CKLV::editorSizeSteps.front();
        for (const int step : CKLV::editorSizeSteps)
            if (std::abs (step - percent) < std::abs (nearest - percent))
                nearest = step;
        return nearest;
    }

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>&, const juce::Rectangle<int>&,
                      bool, bool, bool, bool) override
    {
        if (lettingThrough)
            return;
        // Whichever side moved, the larger change picks the step.
        const double byWidth = (double) bounds.getWidth() / std::max (1, editor.naturalWidth);
        const double byHeight = (double) bounds.getHeight() / std::max (1, editor.naturalHeight);
        const double current = editor.sizePercent / 100.0;
        // At 100 percent of a natural 800 x 600, a drag to 800 x 900 gives 1.0 by width and 1.5 by
        // height; the height wins and 1200 goes to nearestStep. On a tie the width decides.
        const double wanted = std::abs (byWidth - current) >= std::abs (byHeight - current) ? byWidth : byHeight;
        const int step = nearestStep (juce::roundToInt (wanted * editor.naturalWidth), editor.naturalWidth);
        bounds.setSize (scaled (editor.naturalWidth, step), scaled (editor.naturalHeight, step));
    }

    // The one rounding from natural to shown size. resized() and showAtSizeStep() compare sizes
    // exactly, so a size worked out in another way could be a pixel off and be snapped again.
    static int scaled (int natural, int percent) { return juce::roundToInt (natural * percent / 100.0); }

    /** A VST3 host's size check reads only the limits and the shape: the smallest and largest
        steps of the natural size, and its aspect ratio. */
    void setNaturalSize (int width, int height)
    {
        // Relies on the list of steps running from the smallest to the largest. The height must
        // not be 0, as the aspect ratio divides by it; layOut passes at least 1.
        const int smallest = CKLV::editorSizeSteps.front(), largest = CKLV::editorSizeSteps.back();
        setSizeLimits (scaled (width, smallest), scaled (height, smallest), scaled (width, largest), scaled (height, largest));
        setFixedAspectRatio ((double) width / height);
    }

    // True only around the one-pixel size change in askHostForOurSize, so that a bounds check made
    // during it does not round the size back to the step.
    bool lettingThrough = false;

private:
    CKLVGUI& editor;
};

//==============================================================================
juce::AudioProcessorEditor* CKLV::createEditor()
{
    // The caller takes ownership of the new editor, as JUCE expects of createEditor.
    return new CKLVGUI (*this);
}

juce::LookAndFeel& CKLV::getLookAndFeel()
{
    // Made on first use and kept by the processor, so that successive editors share one look; each
    // editor drops its pointer to it in its destructor.
    if (lookAndFeel == nullptr)
        lookAndFeel = std::make_unique<CLookAndFeel>();
    return *lookAndFeel;
}

//==============================================================================
CKLVGUI::CKLVGUI (CKLV& owner)
    : juce::AudioProcessorEditor (owner), processor (owner)
{
    // The panel takes its menu colours from the look this editor hands down.
    setLookAndFeel (&processor.getLookAndFeel());
    // The look set above reaches only this editor and its children. Windows outside that tree take
    // the default look, which is shared by the whole process.
    juce::LookAndFeel::setDefaultLookAndFeel (&dialogLook.get());
    sizePercent = processor.getEditorSizePercent();
    // Must exist before layOut is called below, which passes it the natural size and ends in
    // resized(). The readout, tooltips and overlay come later, which is why resized() checks them
    // for null.
    sizeSteps = std::make_unique<SizeSteps> (*this);
    setConstrainer (sizeSteps.get());
    setResizable (true, true);

    panel = std::make_unique<CPlayerGUI> (&processor.engine, CPlayerGUIListeners::of (this), &processor.getInteraction());
    // False leaves the panel's children out of this registration, so it reports clicks on the bare
    // panel, where a right-click opens the size menu.
    panel->addMouseListener (this, false);
    addAndMakeVisible (*panel);
    browser = std::make_unique<CInstrumentBrowser>();
    browser->onPrevious = [this] { stepInstrument (-1); };
    browser->onNext = [this] { stepInstrument (1); };
    browser->onMenu = [this] { showBrowserMenu(); };
    addAndMakeVisible (*browser);
    layOut (CPlayerGUI::defaultWidth, CPlayerGUI::defaultHeight);

    // An empty library gets its notice at once, even while a load is running; rebuildPanel hides
    // the notice again when an instrument arrives.
    const bool emptyLibrary = processor.getInstrumentFiles().isEmpty();
    if (emptyLibrary)
        showNoInstrument (noInstrumentText());

    readout = std::make_unique<CValueReadout> ([this] (juce::Component& control) { return controlText (control); });
    addChildComponent (*readout);
    tooltips = std::make_unique<CTooltipWindow> (*this, *readout);
    tooltips->setScale ((float) sizePercent / 100.0f);

    loadingOverlay = std::make_unique<CLoadingComponent>();
    auto& link = processor.editorLink;
    // The counts are taken before the loading state is looked at. A load that starts or ends after
    // this point differs from them and is picked up by checkLink; what happened earlier is handled
    // by the branches below.
    seenLoads = link.loadReport();
    seenRefreshes = link.refreshRequestCount();
    // A load already under way shows its overlay immediately, without the one-second delay that
    // checkLink gives to loads it sees starting.
    if (processor.isLoading())
    {
        loadingOverlay->setColour (seenLoads.colour.getARGB());
        loadingOverlay->setProgress (seenLoads.progress);
        showOverlay();
    }
    else if (processor.getLoadedPath().isNotEmpty())
        rebuildWanted = ! rebuildPanel();
    else if (! emptyLibrary)
        showNoInstrument (noInstrumentText());
    updateBrowser();

    link.setEditorOpen (true);
    startTimer (linkTimer, 50);

    // A load is named either by a list index with an empty path or, as here, by -1 with a path. If
    // the last load failed, opening the editor asks for the loaded path again.
    if (! processor.lastLoadSucceeded())
        processor.loadInstrument (-1, processor.getLoadedPath(), {}, false);
}

CKLVGUI::~CKLVGUI()
{
    // A chooser this editor opened closes with it, on this thread; left to the processor it
    // would be closed from whichever thread destroys that (a host's, in LV2), and crash.
    processor.getInteraction().cancelChoice();
    processor.getInteraction().closeBoxes();
    processor.editorLink.setEditorOpen (false);
    stopTimer (linkTimer);
    stopTimer (overlayTimer);
    stopTimer (menuTimer);
    // A host that was told of a gesture's beginning expects its end, and the controls that would
    // end it are deleted below.
    for (auto& [control, parameters] : gestures)
        for (auto* parameter : parameters)
            parameter->endChangeGesture();
    gestures.clear();

    // What refers to the panel's controls lets go first: the type-in field, then the readout. Only
    // after that, with the children removed, is the panel deleted.
    typeIn.reset();
    readout->forgetControls();
    loadingOverlay.reset();
    removeAllChildren();
    panel.reset();
    noInstrumentsPanel.reset();
    browser.reset();
    // The look belongs to the processor, and JUCE expects no component to use a look any more when
    // it is deleted.
    setLookAndFeel (nullptr);
}

//==============================================================================
bool CKLVGUI::rebuildPanel()
{
    {
        // Waiting here would stall the message thread for as long as a load holds the model. On
        // false nothing has been touched yet, and the caller keeps rebuildWanted so that the next
        // tick tries again. The lock ends with this block, before the window is resized.
        const juce::ScopedTryLock model (processor.modelLock);
        if (! model.isLocked())
            return false;

        // Controls about to be deleted leave their gestures.
        for (auto& [control, parameters] : gestures)
            for (auto* parameter : parameters)
                parameter->endChangeGesture();
        gestures.clear();
        finishTypeIn (false);
        readout->forgetControls();

        // Replaces the panel's controls, so the gestures, type-in field and readout had to let go
        // of the old ones above, and connectControls must hook up the new ones after it.
        panel->buildFromLayout (processor.getLoadedPath());
        // Copied while the lock is held, so that updateBrowser can use the name later without it.
        loadedName = textFromBytes (processor.engine.name);
        connectControls();
    }

    panel->setTopLeftPosition (0, 0);
    layOut (panel->getWidth(), panel->getHeight());
    // The lock was released above and may have been taken by a load since; the new panel is then
    // filled on a later tick.
    refreshWanted = ! refreshControls();
    panel->setVisible (true);
    if (noInstrumentsPanel != nullptr)
        noInstrumentsPanel->setVisible (false);
    rememberRecent (processor.getLoadedPath());
    updateBrowser();
    return true;
}

void CKLVGUI::layOut (int width, int height)
{
    // However narrow the panel, the strip under it keeps its arrows and the name.
    const int editorWidth = std::max (width, CInstrumentBrowser::minimumWidth);
    // Bounds here are in natural units; resized() lays the percentage over them as a transform. A
    // panel 200 wide gives an editor and strip 260 wide.
    browser->setBounds (0, height, editorWidth, CInstrumentBrowser::height);
    if (noInstrumentsPanel != nullptr)
    {
        noInstrumentsPanel->setBounds (0, 0, width, height);
        // The label stops 60 short of the bottom so that its centred text sits above the button:
        // at a height of 400 the text centres on 170 and the button spans 185 to 215.
        noInstrumentsLabel->setBounds (10, 0, width - 20, height - 60);
        chooseFolderButton->setBounds ((width - 150) / 2, (height - 30) / 2, 150, 30);
    }
    naturalWidth = editorWidth;
    naturalHeight = std::max (1, height + CInstrumentBrowser::height);
    sizeSteps->setNaturalSize (naturalWidth, naturalHeight);
    showAtSizeStep();
}

juce::Rectangle<int> CKLVGUI::sizeStepBounds() const
{
    // Starts at the origin, so it can be compared directly with getLocalBounds().
    return { SizeSteps::scaled (naturalWidth, sizePercent), SizeSteps::scaled (naturalHeight, sizePercent) };
}

void CKLVGUI::showAtSizeStep()
{
    // Cleared before the size changes, because resized() sets it again if the size that results is
    // still not the step's.
    sizeSnapWanted = false;
    const auto wanted = sizeStepBounds();
    // JUCE does not call resized() when setSize changes nothing, yet the natural size or the step
    // may have changed under an equal size. The direct call brings the transforms up to date.
    if (getLocalBounds() == wanted)
        resized();
    else
        setSize (wanted.getWidth(), wanted.getHeight());
}

void CKLVGUI::askHostForOurSize()
{
    // Only the LV2 wrapper's window is exactly the editor's (the standalone's holds more).
    const auto* window = getParentComponent();
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2 || window == nullptr)
        return;
    const auto ours = getBoundsInParent();
    // One pixel of difference is taken as rounding, not as a window of another size.
    if (std::abs (window->getWidth() - ours.getWidth()) <= 1 && std::abs (window->getHeight() - ours.getHeight()) <= 1)
    {
        // Once the sizes agree the earlier request is forgotten, so a later mismatch at that same
        // window size is asked about again.
        hostWindowAsked = {};
        return;
    }
    // A host without ui:resize keeps its window whatever we ask: once per size of it.
    if (window->getLocalBounds() == hostWindowAsked)
        return;
    hostWindowAsked = window->getLocalBounds();

    // The wrapper asks its host for our size only when we change it ourselves, not when the
    // steps turned down the host's own resize: a pixel off the step (let through) and back.
    sizeSteps->lettingThrough = true;
    setSize (getWidth() - 1, getHeight());
    sizeSteps->lettingThrough = false;
    showAtSizeStep();
}

void CKLVGUI::setSizePercent (int percent)
{
    processor.setEditorSizePercent (percent);
    // Read back instead of assumed: checkLink compares this with the processor's value on each
    // tick, and a lasting difference would set the size again every time.
    sizePercent = processor.getEditorSizePercent();
    showAtSizeStep();
}

juce::PopupMenu CKLVGUI::buildSizeMenu() const
{
    juce::PopupMenu menu;
    // The percentage doubles as the item's id, so the menu's answer goes straight to
    // setSizePercent.
    for (const int step : CKLV::editorSizeSteps)
        menu.addItem (step, juce::String (step) + " %", true, step == sizePercent);
    return menu;
}

void CKLVGUI::showSizeMenu()
{
    // The menu answers later, when the editor may already be deleted, hence the safe pointer here
    // and in the other menus and choosers. An id of 0 means the menu was dismissed.
    buildSizeMenu().showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<CKLVGUI> (this)] (int item)
                                   {
                                       if (safe != nullptr && item > 0)
                                           safe->setSizePercent (item);
                                   });
}

void CKLVGUI::resized()
{
    // A host or the corner resized us: the size is the nearest step.
    if (getWidth() > 0 && getWidth() != SizeSteps::scaled (naturalWidth, sizePercent))
    {
        // A size set by showAtSizeStep already has the step's width and skips this. A foreign
        // width of 1010 for a natural 800 is 126.25 percent and takes the nearest step. Only the
        // width is asked; the height follows when the size is snapped.
        sizePercent = SizeSteps::nearestStep (getWidth(), naturalWidth);
        processor.setEditorSizePercent (sizePercent);
    }
    // A VST3 host's size goes past the constrainer, and a host scale factor's rounding moves
    // our size by a pixel: the step's own size is taken on the next tick, where the change
    // reaches the host again (within this call the host's wrapper would not pass it on).
    sizeSnapWanted = getWidth() > 0 && getLocalBounds() != sizeStepBounds();
    // Drawn through the scale, images of double resolution keep their detail above 100 %.
    const auto scale = juce::AffineTransform::scale ((float) sizePercent / 100.0f);
    // The transform scales drawing and mouse positions, while the parts keep the natural bounds
    // layOut gave them. The panel for the notice is null until it is first needed.
    for (auto* part : { static_cast<juce::Component*> (panel.get()), noInstrumentsPanel.get(), static_cast<juce::Component*> (browser.get()) })
        if (part != nullptr)
            part->setTransform (scale);
    if (readout != nullptr)
        readout->setScale ((float) sizePercent / 100.0f);
    if (tooltips != nullptr)
        tooltips->setScale ((float) sizePercent / 100.0f);
    // The field was sized and placed for the previous layout, so it closes and its text is
    // dropped.
    finishTypeIn (false);
    // The overlay has no transform; it covers the editor in its real size.
    if (loadingOverlay != nullptr && loadingOverlay->getParentComponent() == this)
        loadingOverlay->setBounds (getLocalBounds());
}

void CKLVGUI::showNoInstrument (const juce::String& why)
{
    // Built on first need and reused afterwards with a new text. It has to exist before layOut
    // below, which places these parts only when they are there.
    if (noInstrumentsPanel == nullptr)
    {
        noInstrumentsPanel = std::make_unique<juce::Component>();
        noInstrumentsLabel = std::make_unique<juce::Label>();
        noInstrumentsLabel->setJustificationType (juce::Justification::centred);
        noInstrumentsPanel->addAndMakeVisible (*noInstrumentsLabel);
        chooseFolderButton = std::make_unique<juce::TextButton> ("Choose folder...");
        chooseFolderButton->onClick = [this] { chooseInstrumentFolder(); };
        noInstrumentsPanel->addAndMakeVisible (*chooseFolderButton);
        addChildComponent (*noInstrumentsPanel);
    }
    noInstrumentsLabel->setText (why, juce::dontSendNotification);
    panel->setVisible (false);
    noInstrumentsPanel->setVisible (true);
    layOut (CPlayerGUI::defaultWidth, CPlayerGUI::defaultHeight);
    // A newly added notice panel lies above the other children, so an overlay already showing is
    // raised over it again.
    if (loadingOverlay != nullptr && loadingOverlay->getParentComponent() == this)
        loadingOverlay->toFront (false);
}

juce::String CKLVGUI::noInstrumentText() const
{
    // A failed path comes first, on a line of its own; then follows whether the list is empty or
    // simply nothing has been picked from it.
    const auto failed = processor.getFailedPath();
    const auto why = failed.isNotEmpty() ? "Could not load " + failed + ".\n" : juce::String();
    if (processor.getInstrumentFiles().isEmpty())
    {
        const auto folders = processor.getInstrumentFolder();
        return why + (folders.isEmpty() ? juce::String ("Cannot find any instruments.") : "Cannot find any instruments in " + folders + ".");
    }
    return why + "No instrument is loaded: pick one with the arrows or the menu below, or choose another folder.";
}

void CKLVGUI::updateBrowser()
{
    const auto loaded = processor.getLoadedPath();
    auto name = processor.getDisplayName (loaded);
    // The name is sought in order: the processor's display name, the name copied at the last panel
    // build, then the file name. checkLink calls this before a rebuild, and rebuildPanel again
    // once loadedName is new.
    if (name.isEmpty())
        name = loaded.isEmpty() ? juce::String ("No instrument loaded") : loadedName;
    if (name.isEmpty())
        name = juce::File (loaded).getFileNameWithoutExtension();
    browser->setInstrumentName (name);
    const bool any = ! processor.getInstrumentFiles().isEmpty();
    browser->getPreviousButton().setEnabled (any);
    browser->getNextButton().setEnabled (any);
    // The notice follows the list: a rescan or another folder may have emptied or filled it.
    if (noInstrumentsPanel != nullptr && noInstrumentsPanel->isVisible() && loaded.isEmpty() && ! processor.isLoading())
        noInstrumentsLabel->setText (noInstrumentText(), juce::dontSendNotification);
}

bool CKLVGUI::refreshControls()
{
    // False means nothing was refreshed; the callers turn it into refreshWanted and try again.
    const juce::ScopedTryLock model (processor.modelLock);
    if (! model.isLocked())
        return false;

    auto& engine = processor.engine;
    // When a selector covers several groups, the control shows the value of the first, although
    // writeValue writes to all of them. The result is null when no group matches.
    auto firstGroup = [&engine] (const juce::Component& control)
    {
        const auto groups = resolveGroupSelector (engine, control.getProperties()["9"]);
        return groups.empty() ? nullptr : groups.front();
    };

    for (const auto& knob : panel->getKnobs())
    {
        // A knob being held keeps its place, so that a value read from the engine does not pull it
        // away from the mouse.
        if (knob->isMouseButtonDown())
            continue;
        const int binding = bindingOf (*knob);
        // The skew gives the low values most of the travel: at 0.2 the middle of the knob stands
        // at 0.5 to the fifth power, about 3 percent of the range.
        if (binding == 1 || binding == 10)
            knob->setSkewFactor (0.2, false);
        // A negative default means there is none, which switches the reset off. Otherwise a
        // double-click, or a click with Alt held, returns the knob to it.
        const float reset = knobDefault (binding);
        knob->setDoubleClickReturnValue (reset >= 0.0f, reset >= 0.0f ? reset : 0.0, juce::ModifierKeys::altModifier);
        knob->setValue (readKnob (engine, binding, firstGroup (*knob)), juce::dontSendNotification);
    }

    for (const auto& fader : panel->getFaders())
        if (! fader->isMouseButtonDown())
            fader->setValue (juce::jlimit (0.0f, 1.0f, readKnob (engine, bindingOf (*fader), firstGroup (*fader))), false, false);

    // A negative index leaves the combo's selection as it is.
    for (const auto& combo : panel->getCombos())
        if (const int index = readCombo (engine, bindingOf (*combo), firstGroup (*combo)); index >= 0)
            combo->setSelectedItemIndex (index, juce::dontSendNotification);

    for (const auto& button : panel->getButtons())
    {
        const int binding = bindingOf (*button);
        if (binding >= 100 && binding <= 102)
        {
            // With no matching group the button keeps its state.
            if (const auto* group = firstGroup (*button))
            {
                const bool on = binding == 100 ? loadShared (group->releaseTrigger) != 0
                              : binding == 101 ? loadShared (group->disabled) != 0
                                               : loadShared (group->active) != 0;
                button->setToggleState (on, juce::dontSendNotification);
            }
        }
        else if (auto* effect = effectSwitch (engine, binding))
            button->setToggleState (loadShared (*effect) != 0, juce::dontSendNotification);
    }

    if (! panel->getKeyboards().empty())
    {
        // Going through every zone is the costly part, so it is done once for all keyboards, and
        // not at all on a panel without one.
        const auto marks = keyMarksOf (engine);
        for (const auto& keyboard : panel->getKeyboards())
            keyboard->setKeyMarks (marks);
    }

    for (const auto& label : panel->getLabels())
    {
        switch (bindingOf (*label))
        {
            case 1:
                label->setText (textFromBytes (engine.name), juce::dontSendNotification);
                break;
            case 2:
                // With no current group the first becomes current here, so a refresh can also
                // change the engine's pointer, which the group menu's tick goes by.
                if (engine.currentGroup == nullptr && engine.groupCount() > 0)
                    engine.currentGroup = engine.groups.front();
                if (engine.currentGroup != nullptr)
                    label->setText (textFromBytes (engine.currentGroup->name), juce::dontSendNotification);
                break;
            case 3:
            {
                // The flags, not the audio thread's list, which it may be changing now.
                juce::String names;
                for (const auto* group : engine.groups)
                    if (loadShared (group->active) != 0)
                        names << textFromBytes (group->name) << " ";
                label->setText (names, juce::dontSendNotification);
                break;
            }
            default:
                break;
        }
    }

    // Runs under the lock taken at the top. The readout follows, in case it is showing a control
    // whose value has just changed.
    showValueLabels();
    if (auto* shown = readout->getControl())
        readout->update (*shown);
    return true;
}

void CKLVGUI::connectControls()
{
    auto connect = [this] (auto& control)
    {
        // The reference captured below lasts long enough because each callback is stored in the
        // very control it refers to. Controls are new after every panel build, so this runs each
        // time.
        readout->follow (control);
        control.onTypeInRequest = [this, &control] { beginTypeIn (control); };
        control.onMenuRequest = [this, &control] { showControlMenu (control); };
    };
    // A knob of another class gets no readout, type-in field or menu.
    for (const auto& knob : panel->getKnobs())
        if (auto* rotary = dynamic_cast<CRotaryKnob*> (knob.get()))
            connect (*rotary);
    for (const auto& fader : panel->getFaders())
        connect (*fader);
}

void CKLVGUI::valuesChanged()
{
    // Without value labels there is nothing to update, and the lock is not tried. If it is busy, a
    // full refresh is left to the timer.
    if (panel->getValueLabels().empty())
        return;
    if (const juce::ScopedTryLock model (processor.modelLock); model.isLocked())
        showValueLabels();
    else
        refreshWanted = true;
}

void CKLVGUI::showValueLabels()
{
    // Expects the caller to hold the model lock, as the groups are resolved here; refreshControls,
    // valuesChanged and comboBoxChanged all do.
    auto& engine = processor.engine;
    for (const auto& label : panel->getValueLabels())
    {
        const auto& properties = label->getProperties();
        const int binding = bindingOf (*label);
        const auto groups = resolveGroupSelector (engine, properties["9"]);
        const auto* group = groups.empty() ? nullptr : groups.front();
        juce::String text;
        // A label with a negative binding ends up empty.
        if ((bool) properties["3"])
            text = CPlayerGUI::comboItemNames (binding)[readCombo (engine, binding, group)];
        else if (binding >= 0)
            text = settingText (binding, properties["9"], readKnob (engine, binding, group));
        label->setText (text, juce::dontSendNotification);
    }
}

juce::RangedAudioParameter* CKLVGUI::hostParameterOf (int binding, const juce::var& selector)
{
    // Null has several causes: the binding is no host parameter, the lock is busy, no group
    // matches, or the group has no parameter. Callers then fall back on the engine's own text or a
    // menu without learning.
    if (! isHostParameterKnob (binding))
        return nullptr;
    // Bindings 100 to 107 belong to a group and have one parameter for each; the others are looked
    // up by binding alone.
    if (binding < 100 || binding > 107)
        return processor.findHostParameter (binding);

    auto& engine = processor.engine;
    // showValueLabels gets here with the lock already held. juce::CriticalSection lets the same
    // thread enter again, so this try succeeds then.
    const juce::ScopedTryLock model (processor.modelLock);
    if (! model.isLocked())
        return nullptr;
    const auto groups = resolveGroupSelector (engine, selector);
    if (groups.empty())
        return nullptr;
    // A group's parameter is found by its position in the engine's list, counted from 0: the third
    // group asks for 2.
    const auto position = std::find (engine.groups.begin(), engine.groups.end(), groups.front()) - engine.groups.begin();
    return processor.findHostParameter (binding, (int) position);
}

// Binding 1 has a host parameter in thousandths of the engine's unit, so a setting of 2500 is
// passed as 2.5. writeValue divides in the same way, and the two must stay alike for text and
// value to match.
juce::String CKLVGUI::settingText (int binding, const juce::var& selector, float position)
{
    // The host's own text for the value, so both show the same.
    if (auto* parameter = hostParameterOf (binding, selector))
            return parameter->getText (parameter->convertTo0to1 (knobSetting (binding, position) / (binding == 1 ? 1000.0f : 1.0f)), 0);
    return knobText (binding, position);
}

juce::PopupMenu CKLVGUI::buildControlMenu (juce::Component& control)
{
    juce::PopupMenu menu;
    auto* parameter = hostParameterOf (bindingOf (control), control.getProperties()["9"]);
    // The learn item is still shown, but disabled, when the control has no parameter to learn for.
    if (parameter == nullptr)
    {
        menu.addItem (learnItem, "Learn MIDI controller", false);
        return menu;
    }
    auto& learn = processor.getMidiLearn();
    const int index = parameter->getParameterIndex();
    menu.addSectionHeader (parameter->getName (64));
    // Ticked while this parameter is waiting for a controller; choosing it again in that state
    // cancels the learning, as controlMenuChosen passes none.
    menu.addItem (learnItem, "Learn MIDI controller", true, learn.learningParameter() == index);
    if (const int controller = learn.controllerOf (index); controller != MidiLearn::none)
        menu.addItem (forgetItem, "Forget MIDI controller " + juce::String (controller));
    return menu;
}

void CKLVGUI::controlMenuChosen (juce::Component& control, int item)
{
    // Looked up again instead of being kept from the menu's making, since a load may have changed
    // the groups while the menu was open.
    auto* parameter = hostParameterOf (bindingOf (control), control.getProperties()["9"]);
    if (parameter == nullptr || item == 0)
        return;
    auto& learn = processor.getMidiLearn();
    const int index = parameter->getParameterIndex();
    if (item == learnItem)
        learn.learn (learn.learningParameter() == index ? MidiLearn::none : index);
    else if (item == forgetItem)
        learn.forget (index);
}

void CKLVGUI::showControlMenu (juce::Component& control)
{
    readout->hide();
    // The control needs a safe pointer of its own, because rebuildPanel can delete it while the
    // editor lives on.
    buildControlMenu (control).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&control),
                                              [safe = juce::Component::SafePointer<CKLVGUI> (this),
                                               target = juce::Component::SafePointer<juce::Component> (&control)] (int item)
                                              {
                                                  if (safe != nullptr && target != nullptr)
                                                      safe->controlMenuChosen (*target, item);
                                              });
}

juce::String CKLVGUI::controlText (juce::Component& control)
{
    float position = 0.0f;
    if (auto* slider = dynamic_cast<juce::Slider*> (&control))
        position = (float) slider->getValue();
    else if (auto* fader = dynamic_cast<RFader*> (&control))
        position = fader->getValue();
    // The position stays 0 for a control that is neither a slider nor a fader.
    return settingText (bindingOf (control), control.getProperties()["9"], position);
}

void CKLVGUI::beginTypeIn (juce::Component& control)
{
    // Only one field is open at a time; text left in an earlier one is dropped.
    finishTypeIn (false);
    readout->hide();
    typeInTarget = &control;
    typeIn = std::make_unique<juce::TextEditor>();
    typeIn->setJustification (juce::Justification::centred);
    typeIn->setText (controlText (control), false);
    typeIn->selectAll();
    // Sized with the editor's step, as the panel under it is.
    const float scale = (float) sizePercent / 100.0f;
    typeIn->setFont (juce::Font (15.0f * scale));
    // getLocalArea takes the panel's transform into account, so the area is in the editor's real
    // pixels, where the field lives.
    const auto area = getLocalArea (&control, control.getLocalBounds());
    // At 150 percent the field is at least 105 wide and 33 high; a wider control widens it. It is
    // then pushed inside the editor if the control lies near an edge.
    const int width = std::max (juce::roundToInt (70 * scale), area.getWidth());
    typeIn->setBounds (juce::Rectangle<int> (width, juce::roundToInt (22 * scale)).withCentre (area.getCentre()).constrainedWithin (getLocalBounds()));
    typeIn->onReturnKey = [this] { finishTypeIn (true); };
    typeIn->onEscapeKey = [this] { finishTypeIn (false); };
    typeIn->onFocusLost = [this] { finishTypeIn (false); };
    addAndMakeVisible (*typeIn);
    // JUCE can give the keyboard focus only to a component that is showing.
    if (isShowing())
        typeIn->grabKeyboardFocus();
}

void CKLVGUI::finishTypeIn (bool apply)
{
    if (typeIn == nullptr)
        return;
    // Deleted later: this may run inside the field's own key or focus callback.
    std::unique_ptr<juce::TextEditor> field (typeIn.release());
    // Hiding the field can fire its focus-lost callback, which calls this method again; typeIn is
    // already null by then, so the second call returns at once.
    field->setVisible (false);
    const auto text = field->getText();
    // The message does nothing itself: the field dies with the lambda that holds it, after the
    // current callback has returned. A shared pointer is used because the callback must be
    // copyable.
    juce::MessageManager::callAsync ([doomed = std::shared_ptr<juce::TextEditor> (std::move (field))] {});

    auto* control = typeInTarget.getComponent();
    typeInTarget = nullptr;
    float position = 0.0f;
    if (! apply || control == nullptr || ! knobPositionFromText (bindingOf (*control), text, position))
        return;
    // Notifies the listeners, so a typed value takes the same path to the engine and host as a
    // turn of the knob. Text that could not be read never gets this far.
    if (auto* slider = dynamic_cast<juce::Slider*> (control))
        slider->setValue (position, juce::sendNotificationSync);
    else if (auto* fader = dynamic_cast<RFader*> (control))
        fader->setValue (position, true, true);
}

//==============================================================================
juce::PopupMenu CKLVGUI::buildInstrumentMenu() const
{
    const auto files = processor.getInstrumentFiles();
    const auto loaded = processor.getLoadedPath();

    juce::StringArray folders;
    for (const auto& path : files)
        folders.addIfNotAlreadyThere (folderOf (path));

    auto addItem = [&] (juce::PopupMenu& menu, int index)
    {
        // Ids are the list index plus one, because a menu reports 0 when it is dismissed; the
        // receivers subtract the one again.
        menu.addItem (index + 1, processor.getDisplayName (files[index]), true, files[index] == loaded);
    };

    juce::PopupMenu menu;
    // With one folder the instruments stand directly in the menu; with more, each folder has a
    // submenu. An empty list gives an empty menu.
    if (folders.size() == 1)
    {
        for (int i = 0; i < files.size(); ++i)
            addItem (menu, i);
        return menu;
    }

    for (const auto& folder : folders)
    {
        juce::PopupMenu submenu;
        for (int i = 0; i < files.size(); ++i)
            if (folderOf (files[i]) == folder)
                addItem (submenu, i);
        menu.addSubMenu (folderTitle (folder), submenu);
    }
    return menu;
}

juce::PopupMenu CKLVGUI::buildGroupMenu() const
{
    juce::PopupMenu menu;
    const juce::ScopedTryLock model (processor.modelLock);
    // A busy model gives an empty menu, as the names cannot be read then.
    if (! model.isLocked())
        return menu;

    const auto& engine = processor.engine;
    for (int i = 0; i < engine.groupCount(); ++i)
        menu.addItem (i + 1, textFromBytes (engine.groups[(size_t) i]->name), true, engine.groups[(size_t) i] == engine.currentGroup);
    return menu;
}

void CKLVGUI::showInstrumentMenu()
{
    auto menu = buildInstrumentMenu();
    // The menu opens inside the editor instead of in a desktop window of its own, and is given the
    // editor's look explicitly.
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this),
                        [safe = juce::Component::SafePointer<CKLVGUI> (this)] (int id)
                        {
                            if (safe != nullptr && id > 0)
                                safe->processor.loadInstrument (id - 1, {}, {}, false);
                        });
}

juce::PopupMenu CKLVGUI::buildBrowserMenu()
{
    auto menu = buildInstrumentMenu();
    if (menu.getNumItems() > 0)
        menu.addSeparator();
    // Instruments take the positive ids, so these fixed items need negative ones, and they must
    // lie above firstRecentItem, from which the recent ones count down.
    menu.addItem (openFileItem, "Open file...");
    menu.addItem (addFolderItem, "Add folder...");
    menu.addItem (rescanItem, "Rescan");

    juce::PopupMenu recent;
    // Kept as it was shown, so that an id still points at the path the menu displayed even if the
    // stored list changes meanwhile.
    recentInMenu = getRecentInstruments();
    const auto loaded = processor.getLoadedPath();
    for (int i = 0; i < recentInMenu.size(); ++i)
    {
        auto name = processor.getDisplayName (recentInMenu[i]);
        if (name.isEmpty())
            name = juce::File (recentInMenu[i]).getFileNameWithoutExtension();
        // The entry at index 2 gets firstRecentItem - 2, and chooseFromBrowserMenu recovers the 2
        // as firstRecentItem - id.
        recent.addItem (firstRecentItem - i, name, true, recentInMenu[i] == loaded);
    }
    menu.addSubMenu ("Recent", recent, recent.getNumItems() > 0);
    return menu;
}

void CKLVGUI::showBrowserMenu()
{
    auto menu = buildBrowserMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this).withTargetComponent (&browser->getNameButton()),
                        [safe = juce::Component::SafePointer<CKLVGUI> (this)] (int id)
                        {
                            if (safe != nullptr)
                                safe->chooseFromBrowserMenu (id);
                        });
}

void CKLVGUI::chooseFromBrowserMenu (int id)
{
    // The tests run from the positive ids down to the open-ended range of recent items. A
    // dismissed menu's 0 matches none of them.
    if (id > 0)
        processor.loadInstrument (id - 1, {}, {}, false);
    else if (id == openFileItem)
        chooseInstrumentToOpen();
    else if (id == addFolderItem)
        chooseFolderToAdd();
    else if (id == rescanItem)
    {
        // Passes the current folder setting back in, so the same folders are listed again, and
        // then updates the strip for the new list.
        processor.listInstruments (processor.getInstrumentFolder());
        updateBrowser();
    }
    else if (id <= firstRecentItem)
    {
        // While the menu was open, a load may have moved the list or a file gone away.
        if (const int index = firstRecentItem - id; index < recentInMenu.size())
            processor.loadInstrument (-1, recentInMenu[index], {}, false);
    }
}

void CKLVGUI::stepInstrument (int step)
{
    const auto files = processor.getInstrumentFiles();
    const int count = files.size();
    if (count == 0)
        return;
    // After a failure with nothing loaded, the failed one is where the person stands.
    int index = files.indexOf (processor.getLoadedPath());
    if (index < 0)
        index = files.indexOf (processor.getFailedPath());
    // The added count is for stepping back from 0: in a list of 5, -1 % 5 is -1 in C++, and adding
    // 5 gives 4, the last. With no known position, forward starts at the first entry and back at
    // the last.
    const int next = index < 0 ? (step > 0 ? 0 : count - 1) : ((index + step) % count + count) % count;
    processor.loadInstrument (next, {}, {}, false);
}

juce::StringArray CKLVGUI::getRecentInstruments() const
{
    juce::StringArray recent;
    // The setting holds one path a line. Files that no longer exist are skipped on reading, and
    // since rememberRecent starts from this filtered list, its next write drops them from the
    // setting too.
    for (const auto& path : juce::StringArray::fromLines (processor.getSettings().getValue ("recent instruments")))
        if (path.isNotEmpty() && recent.size() < maxRecentInstruments && juce::File (path).existsAsFile())
            recent.addIfNotAlreadyThere (path);
    return recent;
}

void CKLVGUI::rememberRecent (const juce::String& path)
{
    if (path.isEmpty())
        return;
    auto recent = getRecentInstruments();
    // Removed before it is inserted, so an instrument loaded again moves to the top instead of
    // appearing twice.
    recent.removeString (path);
    recent.insert (0, path);
    // The second argument is a count, larger than what is left past the limit; JUCE clamps it to
    // the end of the array.
    recent.removeRange (maxRecentInstruments, recent.size());
    processor.getSettings().setValue ("recent instruments", recent.joinIntoString ("\n"));
}

void CKLVGUI::showGroupMenu()
{
    auto menu = buildGroupMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this),
                        [safe = juce::Component::SafePointer<CKLVGUI> (this)] (int id)
                        {
                            if (safe != nullptr && id > 0)
                                safe->selectGroup (id - 1);
                        });
}

void CKLVGUI::selectGroup (int index)
{
    const juce::ScopedTryLock model (processor.modelLock);
    auto& engine = processor.engine;
    // The index comes unchecked from the menu or as the current one plus or minus one, so both
    // ends of the range are tested here.
    if (! model.isLocked() || index < 0 || index >= engine.groupCount())
        return;

    // The current group is the editor's; the active list is the audio thread's.
    engine.currentGroup = engine.groups[(size_t) index];
    engine.postGroupCommand (GroupCommand::activateOnly, index);
    // The labels and buttons follow on the next tick.
    refreshWanted = true;
}

//==============================================================================
void CKLVGUI::chooseInstrumentToLoad()
{
    processor.getInteraction().chooseFile ("Load Instrument", instrumentsFolderPath(), "*.qdx",
                                           [safe = juce::Component::SafePointer<CKLVGUI> (this)] (const juce::String& chosen)
                                           {
                                               if (safe != nullptr && chosen.isNotEmpty())
                                                   safe->processor.loadInstrument (-1, chosen, {}, false);
                                           });
}

void CKLVGUI::chooseInstrumentToOpen()
{
    // Starts where the last file was opened this way, unlike chooseInstrumentToLoad, which starts
    // in the instrument folder each time.
    auto start = processor.getSettings().getValue ("load instrument");
    if (start.isEmpty())
        start = instrumentsFolderPath();

    processor.getInteraction().chooseFile ("Open Instrument", start, "*.qdx",
                                           [safe = juce::Component::SafePointer<CKLVGUI> (this)] (const juce::String& chosen)
                                           {
                                               if (safe == nullptr || chosen.isEmpty())
                                                   return;
                                               safe->processor.loadInstrument (-1, chosen, {}, false);
                                               // Stored as soon as the load is requested, whatever
                                               // becomes of it.
                                               safe->processor.getSettings().setValue (
                                                   "load instrument", juce::File (chosen).getParentDirectory().getFullPathName());
                                           });
}

void CKLVGUI::chooseInstrumentFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    processor.getInteraction().chooseFolder ("Locate instrument folder", home,
                                             [safe = juce::Component::SafePointer<CKLVGUI> (this)] (const juce::String& chosen)
                                             {
                                                 if (safe == nullptr || chosen.isEmpty() || ! juce::File (chosen).isDirectory())
                                                     return;
                                                 // Passes the chosen folder alone, where
                                                 // chooseFolderToAdd hands over the present ones
                                                 // together with the new one.
                                                 safe->processor.scanInstruments (chosen);
                                                 safe->updateBrowser();
                                             });
}

void CKLVGUI::chooseFolderToAdd()
{
    processor.getInteraction().chooseFolder ("Add instrument folder", instrumentsFolderPath(),
                                             [safe = juce::Component::SafePointer<CKLVGUI> (this)] (const juce::String& chosen)
                                             {
                                                 if (safe == nullptr || chosen.isEmpty() || ! juce::File (chosen).isDirectory())
                                                     return;
                                                 auto folders = splitFolderList (existingFolders (safe->processor.getInstrumentFolder()));
                                                 folders.addIfNotAlreadyThere (chosen);
                                                 // A folder whose name holds the separator is quoted.
                                                 for (auto& folder : folders)
                                                     if (folder.containsChar (';'))
                                                         folder = folder.quoted();
                                                 // Folders /a and /b;c are joined as /a;"/b;c", so
                                                 // the semicolon in the second name is not taken for
                                                 // a separator.
                                                 safe->processor.listInstruments (folders.joinIntoString (";"));
                                                 safe->updateBrowser();
                                             });
}

juce::String CKLVGUI::instrumentsFolderPath() const
{
    // The first listed folder that exists, else the per-user one.
    const auto folders = splitFolderList (existingFolders (processor.getInstrumentFolder()));
    return folders.isEmpty() ? userInstrumentFolder() : folders[0];
}

//==============================================================================
void CKLVGUI::mirrorIntoPanel (const juce::MidiMessage& message)
{
    if (message.isNoteOnOrOff())
    {
        const bool down = message.isNoteOn();   // a zero-velocity note-on is a note-off
        for (const auto& button : panel->getButtons())
        {
            // The default of -1 equals no MIDI note, so a button without a note number is passed
            // over.
            if (bindingOf (*button) != 10 || (int) button->getProperties().getWithDefault ("10", -1) != message.getNoteNumber())
                continue;
            // The name keeps buttonStateChanged from sending MIDI for this change.
            button->setName ("reflecting");
            button->setState (down ? juce::Button::buttonDown : juce::Button::buttonNormal);
            // setState calls the button's listeners before it returns, so the mark can be taken
            // off straight away and the next real press sends its note.
            button->setName ({});
        }
        return;
    }

    for (const auto& knob : panel->getKnobs())
    {
        const int binding = bindingOf (*knob);
        // Knobs with bindings from 200 follow a controller: controller 74 moves binding 274, and
        // its value of 127 becomes 1.0. Nothing is notified, so the mirrored message is not sent
        // back to the engine.
        if (message.isController() && binding >= 200 && message.getControllerNumber() + 200 == binding)
            knob->setValue (message.getControllerValue() / 127.0, juce::dontSendNotification);
        else if (message.isPitchWheel() && binding == 9)
            knob->setValue (message.getPitchWheelValue() / 16383.0, juce::dontSendNotification);
    }
}

void CKLVGUI::sendNote (bool on, int note)
{
    // Notes from panel buttons use channel 1 and a fixed velocity of 100.
    const auto message = on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note, (juce::uint8) 0);

    // With a keyboard on the panel the press lights its key and reaches the engine
    // through the keyboard state's listener (handleNoteOn), once.
    if (! panel->getKeyboards().empty())
        panel->keyboardState.processNextMidiEvent (message);
    else
        processor.engine.postEvent (on ? 0x90 : 0x80, 0, note, on ? 100 : 0, -1);

    // Put off until the button callback that led here has returned; doing it now would set a
    // button's state from inside its own state change.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CKLVGUI> (this), message]
                                     {
                                         if (safe != nullptr)
                                             safe->mirrorIntoPanel (message);
                                     });
}

void CKLVGUI::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    // checkLink raises feedingKeyboard while it passes the host's notes to the keyboard state, and
    // those are not to be posted again. Changes made on another thread are left out too.
    if (feedingKeyboard || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    // Rounded: a velocity of 100 comes back from the state as 100/127 and must stay 100.
    processor.engine.postEvent (0x90, juce::jlimit (1, 16, midiChannel) - 1, midiNoteNumber,
                                juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f)), -1);
}

void CKLVGUI::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float)
{
    if (feedingKeyboard || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    // MIDI channels count from 1 in JUCE and from 0 in the engine's events, hence the subtraction
    // after the clamp.
    processor.engine.postEvent (0x80, juce::jlimit (1, 16, midiChannel) - 1, midiNoteNumber, 0, -1);
}

//==============================================================================
void CKLVGUI::setParameter (juce::RangedAudioParameter& parameter, float value, juce::Component& control, bool dragging)
{
    // During a drag the gesture stays open between calls, so the host sees one movement. A change
    // without a drag, such as a typed value, gets a complete gesture of its own.
    if (dragging)
    {
        auto& open = gestures[&control];
        // One control can drive the parameters of several groups; each is opened once, at its
        // first change in the drag.
        if (std::find (open.begin(), open.end(), &parameter) == open.end())
        {
            parameter.beginChangeGesture();
            open.push_back (&parameter);
        }
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
        return;
    }

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
}

void CKLVGUI::endGesture (juce::Component& control)
{
    // Finding nothing is normal: a slider can be pressed and let go without its value changing.
    const auto found = gestures.find (&control);
    if (found == gestures.end())
        return;
    for (auto* parameter : found->second)
        parameter->endChangeGesture();
    gestures.erase (found);
}

void CKLVGUI::writeValue (juce::Component& control, float value, bool dragging)
{
    const int binding = bindingOf (control);
    if (binding < 0)
        return;

    auto& engine = processor.engine;

    // Pitch bend and controllers go out as engine events and need no groups, so they are handled
    // before the lock is tried and still work while it is taken.
    if (binding == 9)
    {
        // The bend knob plays a pitch bend, as the engine converts incoming bends.
        engine.bendValue = knobSetting (9, value);
        // A bend of 0 gives 8192, the centre, sent as low 0 and high 64. A bend of 1 would give
        // 16384, one past the 14-bit range, and is clamped to 16383.
        const int bend = juce::jlimit (0, 16383, juce::roundToInt ((engine.bendValue + 1.0f) * 8192.0f));
        engine.postEvent (0xE0, 0, bend & 0x7F, bend >> 7, -1);
        return;
    }

    if (binding >= 200 && binding < 328)
    {
        // Binding 274 is controller 74, and a position of 0.5 is sent as 64.
        engine.postEvent (0xB0, 0, binding - 200, juce::roundToInt (value * 127.0f), -1);
        return;
    }

    // Group pointers stay valid only while no load rebuilds the groups.
    const juce::ScopedTryLock model (processor.modelLock);
    // Group pointers may not be used without the lock, so a move made while it is taken does not
    // reach the engine.
    if (! model.isLocked())
        return;

    const auto groups = resolveGroupSelector (engine, control.getProperties()["9"]);
    if (! isHostParameterKnob (binding))
    {
        writeKnob (engine, binding, groups, value);
        return;
    }

    // The host records what the knob does and plays it back, and shows the same value.
    const float setting = knobSetting (binding, value) / (binding == 1 ? 1000.0f : 1.0f);
    if (binding < 100 || binding > 107)
    {
        if (auto* parameter = processor.findHostParameter (binding))
            setParameter (*parameter, setting, control, dragging);
        return;
    }

    // Groups for which the host has no parameter are collected and written directly, so every
    // selected group gets the value by one way or the other.
    std::vector<MGroup*> unparameterised;
    for (auto* group : groups)
    {
        const auto position = std::find (engine.groups.begin(), engine.groups.end(), group) - engine.groups.begin();
        if (auto* parameter = processor.findHostParameter (binding, (int) position))
            setParameter (*parameter, setting, control, dragging);
        else
            unparameterised.push_back (group);
    }
    if (! unparameterised.empty())
        writeKnob (engine, binding, unparameterised, value);
}

void CKLVGUI::sliderValueChanged (juce::Slider* slider)
{
    // A held mouse button marks a drag, whose gesture sliderDragEnded closes. The wheel and typed
    // values arrive without one and are complete in a single call.
    writeValue (*slider, (float) slider->getValue(), slider->isMouseButtonDown());
    readout->update (*slider);
    valuesChanged();
}

void CKLVGUI::sliderDragStarted (juce::Slider*) {}

void CKLVGUI::sliderDragEnded (juce::Slider* slider)
{
    endGesture (*slider);
}

void CKLVGUI::faderValueChanged (RFader& fader, bool flag)
{
    // flag false: a drag, whose gesture ends when the mouse lets go (timer 1).
    writeValue (fader, fader.getValue(), ! flag);
    readout->update (fader);
    valuesChanged();
}

void CKLVGUI::comboBoxChanged (juce::ComboBox* combo)
{
    const juce::ScopedTryLock model (processor.modelLock);
    if (! model.isLocked())
        return;
    auto& engine = processor.engine;
    writeCombo (engine, bindingOf (*combo), resolveGroupSelector (engine, combo->getProperties()["9"]),
                combo->getSelectedItemIndex());
    // Called directly, as the lock that it needs is already held here.
    showValueLabels();
}

void CKLVGUI::buttonClicked (juce::Button* button)
{
    const auto& property = button->getProperties()["2"];
    // A text in property "2" is a web address, and an empty one does nothing; a number is the
    // binding of an action.
    if (property.isString())
    {
        if (property.toString().isNotEmpty())
            processor.getInteraction().openWebPage (property.toString());
        return;
    }

    auto& engine = processor.engine;
    const int binding = bindingNumber (property);
    // JUCE flips a toggling button before it reports the click, so this is the new state.
    const bool on = button->getToggleState();
    switch (binding)
    {
        case 1: showInstrumentMenu(); return;
        case 2: showGroupMenu(); return;
        case 3: chooseInstrumentToLoad(); return;
        case 4: processor.loadInstrument (processor.getLoadedIndex() - 1, {}, {}, false); return;
        case 5: processor.loadInstrument (processor.getLoadedIndex() + 1, {}, {}, false); return;
        case 6: selectGroup (engine.currentGroupIndex() - 1); return;
        case 7: selectGroup (engine.currentGroupIndex() + 1); return;
        case 8: processor.showInstrumentInfo(); return;
        case 9: engine.postEvent (0xB0, 0, 120, 0, -1); return;   // all sound off
        case 10:
        {
            const int note = (int) button->getProperties().getWithDefault ("10", 0);
            // Only toggling note buttons send from the click. The others sound while held, which
            // buttonStateChanged takes care of, so no note is sent twice.
            if (button->getClickingTogglesState() && note >= 1 && note <= 127)
                sendNote (on, note);
            return;
        }
        case 11:
            if (panel->getWebsite().isNotEmpty())
                processor.getInteraction().openWebPage (panel->getWebsite());
            return;
        case 100:
        case 101:
        case 102:
        {
            const juce::ScopedTryLock model (processor.modelLock);
            if (! model.isLocked())
                return;
            for (auto* group : resolveGroupSelector (engine, button->getProperties()["9"]))
            {
                if (binding == 100)
                    storeShared (group->releaseTrigger, on ? 1 : 0);
                else if (binding == 101)
                    storeShared (group->disabled, on ? 1 : 0);
                else
                {
                    // Activation goes through the command queue by group position, because the
                    // active list is the audio thread's; the other two flags are shared fields
                    // that are stored directly.
                    const auto position = std::find (engine.groups.begin(), engine.groups.end(), group) - engine.groups.begin();
                    engine.postGroupCommand (on ? GroupCommand::activate : GroupCommand::deactivate, (int) position);
                }
            }
            return;
        }
        default:
            break;
    }

    // The bindings below need an on or off state, which a button that does not toggle cannot give.
    if (! button->getClickingTogglesState() && ! button->isToggleable())
        return;

    // On a button, 200 to 203 are switches with host parameters; on a knob the same numbers mean
    // MIDI controllers, as in writeValue.
    if (binding >= 200 && binding <= 203)
    {
        if (auto* parameter = processor.findHostParameter (binding))
            setParameter (*parameter, on ? 1.0f : 0.0f, *button, false);
    }
    else if (binding == 204)
    {
        storeShared (engine.settings.convolutionOn, on ? 1 : 0);
        engine.prepareEffects();
        engine.requestApplySettings();
    }
}

void CKLVGUI::buttonStateChanged (juce::Button* button)
{
    if (bindingOf (*button) != 10 || button->getClickingTogglesState() || button->getName() == "reflecting")
        return;

    const int note = (int) button->getProperties().getWithDefault ("10", 0);
    if (note < 1 || note > 127)
        return;

    auto& properties = button->getProperties();
    // A button also changes state when the mouse merely passes over it. The wasDown property lets
    // only a release that follows a press send a note-off, so going from normal to over and back
    // sends nothing.
    if (button->getState() == juce::Button::buttonDown)
    {
        properties.set ("wasDown", true);
        sendNote (true, note);
    }
    else if ((bool) properties.getWithDefault ("wasDown", false))
    {
        properties.set ("wasDown", false);
        sendNote (false, note);
    }
}

//==============================================================================
void CKLVGUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (neutralColour));
}

void CKLVGUI::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == nullptr)
        return;
    if (e.eventComponent == panel.get() && e.mods.isPopupMenu())
    {
        showSizeMenu();
        return;
    }
    const int binding = bindingOf (*e.eventComponent);

    // A menu open takes the next click, so a double-click would never reach the label:
    // the instrument menu waits until no second click can come, which opens the chooser.
    if (binding == 1)
    {
        // The second click cancels the menu that the first one scheduled; mouseDoubleClick then
        // opens the chooser.
        if (e.getNumberOfClicks() > 1)
            stopTimer (menuTimer);
        else
            startTimer (menuTimer, juce::MouseEvent::getDoubleClickTimeout());
    }
    else if (binding == 2 && e.getNumberOfClicks() == 1)
        showGroupMenu();
}

void CKLVGUI::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.eventComponent != nullptr && bindingOf (*e.eventComponent) == 1)
        chooseInstrumentToOpen();
}

//==============================================================================
void CKLVGUI::timerCallback (int timerId)
{
    if (timerId == menuTimer)
    {
        // Stopped at once, since this timer is meant to fire a single time for each click.
        stopTimer (menuTimer);
        showInstrumentMenu();
        return;
    }

    if (timerId == overlayTimer)
    {
        // Runs once, a second after a load was seen to start, and shows the overlay only if
        // loading is still going on.
        if (processor.isLoading())
            showOverlay();
        stopTimer (overlayTimer);
        return;
    }

    // Either our own size is put on its step or the host is asked to match it, so the host is
    // asked only when no correction is pending.
    if (sizeSnapWanted)
        showAtSizeStep();
    else
        askHostForOurSize();
    checkLink();
    feedMeters();
    panel->showHeldFailure();
    processor.tellHostOfWaitingChanges();
}

void CKLVGUI::showOverlay()
{
    loadingOverlay->setBounds (getLocalBounds());
    addAndMakeVisible (*loadingOverlay);
    loadingOverlay->toFront (false);
}

void CKLVGUI::checkLink()
{
    auto& link = processor.editorLink;
    link.setEditorVisible (isShowing());

    // A restored state brings its size.
    if (processor.getEditorSizePercent() != sizePercent)
        setSizePercent (processor.getEditorSizePercent());

    const auto loads = link.loadReport();
    // The link's counters are compared, not a running flag, so a load that starts and ends between
    // two ticks is still noticed.
    if (loads.started != seenLoads.started)
    {
        loadingOverlay->setColour (loads.colour.getARGB());
        // A newer load starts the second's wait afresh; one that ends within it never brings up
        // the overlay.
        stopTimer (overlayTimer);
        startTimer (overlayTimer, 1000);
    }
    loadingOverlay->setProgress (loads.progress);

    if (loads.ended != seenLoads.ended)
    {
        // The overlay goes only when the last load started has also ended; with another still
        // running it stays.
        if (loads.ended == loads.started && ! processor.isLoading())
        {
            stopTimer (overlayTimer);
            removeChildComponent (loadingOverlay.get());
        }
        // After a failure with an instrument still loaded, the panel stays as it is; the notice
        // appears only when nothing is loaded.
        if (loads.lastSucceeded)
            rebuildWanted = true;
        else if (processor.getLoadedPath().isEmpty() && ! processor.isLoading())
            showNoInstrument (noInstrumentText());
        updateBrowser();
    }
    seenLoads = loads;

    // The rebuild comes before the refresh, and both before the MIDI, so that the messages move
    // the new controls and are not overwritten by older settings.
    if (rebuildWanted)
        rebuildWanted = ! rebuildPanel();

    if (const auto refreshes = link.refreshRequestCount(); refreshes != seenRefreshes)
    {
        seenRefreshes = refreshes;
        refreshWanted = true;
    }
    if (refreshWanted && ! processor.isLoading())
        refreshWanted = ! refreshControls();

    // After the refresh, as they are newer than the settings it read. The host's MIDI
    // lights keys and moves knobs, and never sounds a second time.
    juce::MidiMessage message;
    while (link.nextMirroredMidi (message))
    {
        if (! panel->getKeyboards().empty())
        {
            const juce::ScopedValueSetter<bool> feeding (feedingKeyboard, true);
            panel->keyboardState.processNextMidiEvent (message);
        }
        mirrorIntoPanel (message);
    }

    // A fader's drag ends when the mouse lets go of it.
    for (auto it = gestures.begin(); it != gestures.end();)
    {
        // The iterator moves on first, because endGesture erases this entry. Only faders are ended
        // here; sliders report the end of their drag themselves.
        auto* control = (it++)->first;
        if (! control->isMouseButtonDown() && dynamic_cast<RFader*> (control) != nullptr)
            endGesture (*control);
    }
}

void CKLVGUI::feedMeters()
{
    for (const auto& meter : panel->getMeters())
    {
        // Bindings 1 to 34 read peaks 0 to 33; a meter with another binding shows the floor.
        const int n = bindingOf (*meter);
        const float peak = n >= 1 && n <= 34 ? processor.peakLevels[(size_t) (n - 1)].load (std::memory_order_relaxed) : 0.0f;
        // A peak of 0.5 gives about -6 dB. The logarithm of 0 is avoided, and quieter peaks stop
        // at -100.
        const float level = peak > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
        meter->setLevel (level);
    }
    // Cleared only after all the meters have read, since two of them may show the same peak. The
    // next tick then sees only what was written after this.
    for (auto& peak : processor.peakLevels)
        peak.store (0.0f, std::memory_order_relaxed);
}
