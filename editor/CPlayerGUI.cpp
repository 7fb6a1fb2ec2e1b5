/*
 * Turns an instrument's XML layout into a panel of JUCE controls and paints the ground beneath
 * them. buildFromLayout clears the old controls, parses the text, chooses background and size,
 * then walks the root's children in document order: createControl makes and stores a control,
 * applyAttributes configures it. Pictures are decoded just for numbers that controls name, and
 * have to precede those controls in the layout. A layout that cannot be used gives way to the
 * built-in one, and the failure is shown at once or held for showHeldFailure. Attributes have
 * numbers for names, and many are also kept as component properties.
 */
#include "editor/CPlayerGUI.h"

#include "editor/SkinImages.h"
#include "engine/DefaultLayout.h"
#include "engine/MInstrument.h"
#include "processor/CUserInteraction.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace
{
// The id under which the panel keeps its own colour in its component colour table; buildFromLayout
// writes it and paint reads it.
constexpr int panelColourId = 0x1001200;
constexpr int maxCoordinate = 1 << 16; // keeps a control's edges far from int overflow

// Hex digits in order, anything else skipped; the last eight make the colour.
juce::uint32 hexColour (const std::string& text)
{
    // Unsigned, so that shifting simply drops the oldest digits: "0xFFD3D3D3" has nine digits and
    // its leading 0 falls out. Six digits leave the alpha at zero, so "D3D3D3" is fully
    // transparent.
    juce::uint32 value = 0;
    for (const char c : text)
    {
        // Going through unsigned char keeps bytes above 127 from becoming negative character
        // codes.
        const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c);
        if (digit >= 0)
            value = (value << 4) | (juce::uint32) digit;
    }
    return value;
}

// "a,b": each side's leading digits; without a comma b is 0.
std::pair<int, int> rangeValues (const std::string& text)
{
    // "36,96" gives 36 and 96; "36" gives 36 and 0.
    const auto comma = text.find (',');
    if (comma == std::string::npos)
        return { layoutIntValue (text), 0 };
    return { layoutIntValue (text.substr (0, comma)), layoutIntValue (text.substr (comma + 1)) };
}

// The binding "2": a non-negative number, or the text of a negative one.
void storeBinding (juce::Component& control, const LayoutElement& element)
{
    auto& properties = control.getProperties();
    if (const auto* binding = element.findAttribute ("2"))
    {
        // The type of the stored value matters: fillComboItems takes an int as a list number,
        // while a negative binding stays text and gives an empty list.
        const int number = layoutIntValue (*binding);
        if (number >= 0)
            properties.set ("2", number);
        else if (! binding->empty())
            properties.set ("2", element.getStringAttribute ("2"));
    }
    if (const auto* group = element.findAttribute ("9"); group != nullptr && *group != "-1")
        properties.set ("9", element.getStringAttribute ("9"));
}

// Negative positions are allowed, so a control may start outside the panel. With sizes limited to
// the same bound, x + width is at most 65536 + 65536 = 131072.
int clampCoordinate (int value) { return juce::jlimit (-maxCoordinate, maxCoordinate, value); }
} // namespace

// The colours a layout may set. applyAttributes derives the attribute name from the id, so adding
// an entry here (and raising the array size) is enough to make another colour readable.
const std::array<int, 15> CPlayerGUI::layoutColourIds = {
    juce::Slider::rotarySliderOutlineColourId,           juce::Slider::rotarySliderFillColourId,
    juce::TextButton::buttonColourId,                    juce::TextButton::buttonOnColourId,
    juce::Label::textColourId,                           juce::MidiKeyboardComponent::whiteNoteColourId,
    juce::MidiKeyboardComponent::blackNoteColourId,      juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
    juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::MidiKeyboardComponent::keySeparatorLineColourId,
    juce::ComboBox::textColourId,                        juce::ComboBox::outlineColourId,
    juce::ComboBox::buttonColourId,                      juce::ComboBox::arrowColourId,
    juce::ComboBox::backgroundColourId,
};

// The pointers are borrowed and have to outlive the panel. The keyboard listener is attached to
// the shared state and not to a keyboard control, so it survives rebuilds that replace the
// controls.
CPlayerGUI::CPlayerGUI (MInstrument* engineToShow, CPlayerGUIListeners listeners, CUserInteraction* userInteraction)
    : engine (engineToShow), editor (listeners), interaction (userInteraction)
{
    if (editor.keyboard != nullptr)
        keyboardState.addListener (editor.keyboard);
    setColour (panelColourId, juce::Colour (0xFFD3D3D3));
    setOpaque (true);
}

// Controls go first, because the keyboards refer to keyboardState and have to be destroyed while
// it still exists. The keyboard listener has to be alive here too.
CPlayerGUI::~CPlayerGUI()
{
    clearControls();
    if (editor.keyboard != nullptr)
        keyboardState.removeListener (editor.keyboard);
}

void CPlayerGUI::clearControls()
{
    // Children are detached before their owners delete them. The controls list holds plain
    // pointers into the vectors below it and is emptied before they dangle.
    removeAllChildren();
    controls.clear();
    keyboards.clear();
    labels.clear();
    valueLabels.clear();
    knobs.clear();
    combos.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
    images.clear();
}

// The title and message are for the person; the reason goes to lastError, which is set even when
// there is nobody to show a box.
void CPlayerGUI::fail (const juce::String& title, const juce::String& message, const juce::String& reason)
{
    lastError = reason;
    if (interaction == nullptr)
        return;
    // A VST 3 host builds the editor on its own thread, before the framework takes that thread
    // for the window's events: a box made now would belong to neither.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // There is room for one notice, so a later failure replaces one still held.
        heldFailureTitle = title;
        heldFailureText = message;
        return;
    }
    interaction->showFailure (title, message);
}

// May be called repeatedly: it does nothing until a notice is held and the panel is on screen, and
// clears the notice once shown. Call it on the message thread, since it shows the box directly.
void CPlayerGUI::showHeldFailure()
{
    if (heldFailureText.isEmpty() || ! isShowing() || interaction == nullptr)
        return;
    interaction->showFailure (heldFailureTitle, heldFailureText);
    heldFailureTitle.clear();
    heldFailureText.clear();
}

// Returns false when the built-in layout had to stand in for the instrument's. Pictures that fail
// to decode do not affect the result. Without an engine the built-in layout is the regular one,
// and true is returned.
bool CPlayerGUI::buildFromLayout (const juce::String& instrumentFile)
{
    clearControls();
    lastError.clear();
    // A notice still held back tells of the layout this build replaces.
    heldFailureTitle.clear();
    heldFailureText.clear();

    // A view, not a copy: the engine's text must not change until the parse is done.
    const std::string_view layout = engine != nullptr ? std::string_view (engine->layoutXml) : defaultLayoutXml();
    LayoutElement root;
    LayoutParseError error;
    // The problem is worded to follow "The layout of ..." in the message, and being empty doubles
    // as the sign that the layout is usable.
    juce::String title, problem;
    // The panel reads the root, its children and the image elements inside "images".
    if (layout.find_first_not_of (" \t\r\n") == std::string_view::npos)
    {
        title = "Layout XML Format Error";
        problem = "is empty";
    }
    else if (! LayoutXml::parse (layout.data(), layout.size(), root, error, 3))
    {
        title = "Layout XML Format Error";
        problem = "does not parse: " + juce::String (error.message) + " (line " + juce::String (error.line) + ", column "
                + juce::String (error.column) + ")";
    }
    else if (! root.hasTagName ("player"))
    {
        title = "No Player Node found";
        problem = "has no \"player\" element at its root (it starts with <" + juce::String (root.tag) + ">)";
    }

    // A rejected layout also discards the instrument's background, so the built-in controls lie on
    // the art that belongs to them.
    const bool ownLayout = problem.isEmpty();
    // An instrument's own background that does not decode leaves the built-in art, never a bare panel.
    background = ownLayout && engine != nullptr && ! engine->backgroundImage.empty()
                   ? SkinImages::decode (engine->backgroundImage.data(), engine->backgroundImage.size())
                   : juce::Image();
    const bool ownBackground = background.isValid();
    if (! ownBackground)
        background = SkinImages::background();

    if (! ownLayout)
    {
        // A panel without controls would leave the person no way to another instrument.
        const auto builtIn = defaultLayoutXml();
        // Emptied first, since the rejected layout may have left elements in it.
        root = {};
        const bool parsed = LayoutXml::parse (builtIn.data(), builtIn.size(), root, error, 3);
        jassert (parsed);
        juce::ignoreUnused (parsed);
        const auto which = instrumentFile.isNotEmpty() ? instrumentFile : juce::String ("this instrument");
        fail (title, "The layout of " + which + " " + problem + ".\nThe player shows its built-in layout instead.",
              title + ": the layout " + problem);
    }

    // Missing sizes take the defaults; the limits keep a layout from asking for an empty or
    // enormous panel.
    setSize (juce::jlimit (1, maxSide, root.getIntAttribute ("width", defaultWidth)),
             juce::jlimit (1, maxSide, root.getIntAttribute ("height", defaultHeight)));
    website = root.getStringAttribute ("website");
    // The built-in background is our own double-resolution art and keeps its flag.
    if (ownBackground)
        SkinImages::setDoubleResolution (background, root.getBoolAttribute ("2x"));

    // First pass: the picture numbers in use have to be known before the second pass reaches an
    // "images" element, which comes ahead of the controls that name its entries. A number of -1
    // means no picture.
    std::set<int> wanted;
    for (const auto& child : root.children)
        if (const auto* number = child.findAttribute ("1"); number != nullptr && layoutIntValue (*number) != -1)
            if (child.hasTagName ("knob") || child.hasTagName ("button") || child.hasTagName ("fader")
                || child.hasTagName ("meter") || child.hasTagName ("vu"))
                wanted.insert (layoutIntValue (*number));

    // Second pass: document order is also stacking order, so a later control lies over an earlier
    // one. createControl looks pictures up at once, so an "images" element placed after a control
    // comes too late for it. Unknown tags yield null and are skipped.
    for (const auto& child : root.children)
    {
        if (child.hasTagName ("images"))
        {
            addImages (child, wanted);
            continue;
        }
        if (auto* control = createControl (child))
        {
            // Bounds, colours and text are set before the control becomes visible.
            applyAttributes (*control, child);
            addAndMakeVisible (control);
            controls.push_back (control);
        }
    }

    const juce::Colour colour (engine != nullptr ? engine->settings.instrumentColour : 0xFFD3D3D3u);
    setColour (panelColourId, colour);
    // Only the look and feel this panel inherits from its editor takes the menu colours, never
    // the process-wide default that every other instance's menus use.
    auto& lookAndFeel = getLookAndFeel();
    if (colour.getAlpha() != 0 && &lookAndFeel != &juce::LookAndFeel::getDefaultLookAndFeel())
    {
        lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, colour);
        // A full contrast gives black on a light colour and white on a dark one, so the
        // highlighted item stays legible whatever the instrument chose.
        lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, colour.contrasting (1.0f));
    }

    // Has to follow the loop above, because it reads the picture numbers that applyAttributes
    // stored on the controls.
    dropUnusedImages();
    repaint();
    return ownLayout;
}

// Adds the wanted pictures of one "images" element; several such elements add up. An entry that
// cannot be decoded is skipped without a notice, and its control falls back as createControl
// decides.
void CPlayerGUI::addImages (const LayoutElement& element, const std::set<int>& wanted)
{
    for (const auto& entry : element.children)
    {
        // An image no control names would be dropped after the build: a stranger's layout
        // must not make us decode hundreds of them (each may be 8192 x 8192).
        const int number = layoutIntValue (entry.tag);
        // The first valid picture for a number wins. One that failed leaves the number free for a
        // later entry.
        if (wanted.count (number) == 0 || findImage (number).isValid())
            continue;
        juce::MemoryBlock bytes;
        if (! SkinImages::decodeBase64 (entry.getText(), bytes))
            continue;
        auto image = SkinImages::decode (bytes.getData(), bytes.getSize());
        if (! image.isValid())
            continue;
        // The properties belong to the pixel data that copies of a juce::Image share, so the
        // number travels with each copy. An invalid image has no properties to write to, hence the
        // check above.
        image.getProperties()->set ("path", number);
        SkinImages::setDoubleResolution (image, entry.getBoolAttribute ("2x"));
        images.push_back (image);
    }
}

// Returns an invalid image when the number is unknown; callers test isValid().
juce::Image CPlayerGUI::findImage (int number) const
{
    for (const auto& image : images)
        if ((int) const_cast<juce::Image&> (image).getProperties()->getWithDefault ("path", -1) == number)
            return image;
    return {};
}

// Makes the control for one element and stores it in the vector for its kind, which owns it. The
// returned pointer is borrowed and lasts until clearControls; it survives growth of the vector
// because the vector holds unique_ptrs. Unknown tags give nullptr.
juce::Component* CPlayerGUI::createControl (const LayoutElement& element)
{
    // hasImage says that the layout names a picture, not that it was decoded. imageOr covers that
    // gap with the built-in art.
    const int imageNumber = element.getIntAttribute ("1", -1);
    const bool hasImage = element.hasAttribute ("1") && imageNumber != -1;
    const auto imageOr = [&] (juce::Image builtIn)
    {
        auto image = hasImage ? findImage (imageNumber) : juce::Image();
        return image.isValid() ? image : builtIn;
    };

    if (element.hasTagName ("label"))
    {
        auto& label = *labels.emplace_back (std::make_unique<juce::Label>());
        // The false limits the listener to the label itself, leaving out components nested in it.
        if (editor.labels != nullptr)
            label.addMouseListener (editor.labels, false);
        return &label;
    }
    if (element.hasTagName ("value"))
    {
        auto& label = *valueLabels.emplace_back (std::make_unique<juce::Label>());
        // Clicks pass through to whatever lies under the value.
        label.setInterceptsMouseClicks (false, false);
        return &label;
    }
    if (element.hasTagName ("keyboard"))
    {
        // Keyboards share one state, so a key held on one also shows as down on another.
        auto& keyboard = *keyboards.emplace_back (
            std::make_unique<CPlayerKeyboard> (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard));
        keyboard.setScrollButtonsVisible (false);
        return &keyboard;
    }
    if (element.hasTagName ("knob"))
    {
        std::unique_ptr<juce::Slider> knob;
        if (hasImage)
        {
            auto filmstrip = std::make_unique<CKnob>();
            // Unlike the button, a knob whose picture is missing gets no built-in strip: it stays
            // a CKnob without image and does not become a plain rotary knob.
            filmstrip->setImage (findImage (imageNumber));
            knob = std::move (filmstrip);
        }
        else
            knob = std::make_unique<CRotaryKnob>();
        if (editor.knobs != nullptr)
            knob->addListener (editor.knobs);
        return knobs.emplace_back (std::move (knob)).get();
    }
    if (element.hasTagName ("combo"))
    {
        auto& combo = *combos.emplace_back (std::make_unique<juce::ComboBox> (juce::String()));
        fillComboItems (combo, element);
        if (editor.combos != nullptr)
            combo.addListener (editor.combos);
        return &combo;
    }
    if (element.hasTagName ("button"))
    {
        std::unique_ptr<juce::Button> button;
        if (hasImage)
        {
            auto imageButton = std::make_unique<juce::ImageButton> ("button");
            const auto strip = imageOr (SkinImages::button());
            // The left half is the normal state, the right half the pressed one. An odd width
            // gives the extra pixel to the right: 101 splits into 50 and 51.
            const int half = strip.getWidth() / 2;
            const auto normal = strip.getClippedImage ({ 0, 0, half, strip.getHeight() });
            const auto down = strip.getClippedImage ({ half, 0, strip.getWidth() - half, strip.getHeight() });
            // The first false keeps the button from taking the picture's size, as applyAttributes
            // sets the bounds. Hovering reuses the normal picture, and the alpha threshold of 0
            // makes transparent areas clickable too.
            imageButton->setImages (false, true, true, normal, 1.0f, {}, normal, 1.0f, {}, down, 1.0f, {}, 0.0f);
            button = std::move (imageButton);
        }
        else
            button = std::make_unique<juce::TextButton>();
        if (editor.buttons != nullptr)
            button->addListener (editor.buttons);
        return buttons.emplace_back (std::move (button)).get();
    }
    if (element.hasTagName ("fader"))
    {
        auto& fader = *faders.emplace_back (std::make_unique<RFader>());
        fader.setImage (imageOr (SkinImages::faderThumb()));
        fader.delegate = editor.faders;
        return &fader;
    }
    if (element.hasTagName ("meter"))
        return meters.emplace_back (std::make_unique<RLevelMeter> (imageOr (SkinImages::meter()))).get();
    // Both kinds of meter share one vector, so dropUnusedImages visits them together.
    if (element.hasTagName ("vu"))
        return meters.emplace_back (std::make_unique<RVUMeter> (imageOr (SkinImages::vuStrip()))).get();
    return nullptr;
}

// Each cast is null unless the control is of that type, so an attribute acts where it fits.
// Several are stored as properties even on controls that ignore them, for example the font of a
// knob.
void CPlayerGUI::applyAttributes (juce::Component& control, const LayoutElement& element)
{
    auto& properties = control.getProperties();
    auto* label = dynamic_cast<juce::Label*> (&control);
    auto* keyboard = dynamic_cast<CPlayerKeyboard*> (&control);
    auto* meter = dynamic_cast<RLevelMeter*> (&control);
    auto* vu = dynamic_cast<RVUMeter*> (&control);
    auto* button = dynamic_cast<juce::Button*> (&control);
    auto* fader = dynamic_cast<RFader*> (&control);
    auto* knob = dynamic_cast<CKnob*> (&control);

    // The layout's size, 50 x 50 by default, replaces the one a CKnob took from its picture; a
    // frame count further down may replace it again.
    control.setBounds (clampCoordinate (element.getIntAttribute ("x", 0)), clampCoordinate (element.getIntAttribute ("y", 0)),
                       juce::jlimit (0, maxCoordinate, element.getIntAttribute ("width", 50)),
                       juce::jlimit (0, maxCoordinate, element.getIntAttribute ("height", 50)));

    // Image numbers stay with image controls for the images kept after the build.
    if (element.hasAttribute ("1") && (knob != nullptr || meter != nullptr || fader != nullptr
                                       || dynamic_cast<juce::ImageButton*> (&control) != nullptr))
        properties.set ("1", element.getIntAttribute ("1", -1));

    if (label != nullptr)
    {
        // The number is used directly as JUCE's justification flags: 36 is 4 + 32, centred both
        // ways.
        const int justification = element.getIntAttribute ("5", 0);
        label->setJustificationType (juce::Justification (justification));
        properties.set ("5", justification);
    }

    const auto typeface = element.getStringAttribute ("6");
    // The finite test has to come before the limit, because NaN compares false with both bounds
    // and would pass through jlimit. Infinity and NaN give 12; a height of 0 becomes 0.1.
    double height = element.getDoubleAttribute ("7", 12.0);
    height = std::isfinite (height) ? juce::jlimit (0.1, 10000.0, height) : 12.0;
    if (label != nullptr)
        label->setFont (juce::Font (typeface.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : typeface, "Regular",
                                    (float) height));
    properties.set ("6", typeface);
    properties.set ("7", height);

    if (const auto* range = element.findAttribute ("4"); range != nullptr && ! range->empty())
    {
        auto [a, b] = rangeValues (*range);
        if (keyboard != nullptr)
        {
            // Clamped to MIDI's note numbers before ordering: "200,10" becomes 127 and 10, so keys
            // 10 to 127 are shown.
            a = juce::jlimit (0, 127, a);
            b = juce::jlimit (0, 127, b);
            // A range written high to low means the same keys.
            keyboard->setAvailableRange (std::min (a, b), std::max (a, b));
        }
        else if (meter != nullptr)
        {
            meter->setMinimum ((float) a);
            if (meter->getMaximum() > meter->getMinimum())
                meter->setMaximum ((float) b);
        }
        // Keeps the text as written, not the clamped or reordered numbers.
        properties.set ("4", element.getStringAttribute ("4"));
    }

    if (button != nullptr)
        if (const auto* note = element.findAttribute ("10"); note != nullptr && ! note->empty())
        {
            // A zero becomes 60, middle C in MIDI, so a button cannot be bound to note 0.
            const int number = layoutIntValue (*note);
            properties.set ("10", number == 0 ? 60 : number);
        }

    for (const int id : layoutColourIds)
    {
        // The attribute is named by the decimal id plus 100: juce::Label::textColourId is
        // 0x1000281, or 16777857, so a label's text colour is read from "16777957".
        const auto name = std::to_string (id + 100);
        if (const auto* value = element.findAttribute (name.c_str()))
        {
            const auto argb = hexColour (*value);
            control.setColour (id, juce::Colour (argb));
            // Stored as hex without leading zeros: 0x00D3D3D3 becomes "d3d3d3", which hexColour
            // would read back to the same value.
            properties.set (juce::String (name), juce::String::toHexString ((int) argb));
        }
    }

    // Setting a label's text without notification keeps a rebuild from looking like an edit to its
    // listeners.
    const auto text = element.getStringAttribute ("8");
    if (button != nullptr)
        button->setButtonText (text);
    else if (label != nullptr)
        label->setText (text, juce::dontSendNotification);
    properties.set ("8", text);

    // One attribute with a meaning per control type. For a fader it is inverted: true lays it
    // horizontally, and without the attribute it stands vertically.
    const bool flag = element.getBoolAttribute ("3", false);
    if (button != nullptr)
        button->setClickingTogglesState (flag);
    else if (keyboard != nullptr)
        keyboard->showNoteNames = flag;
    else if (meter != nullptr)
        meter->setFade (flag);
    else if (fader != nullptr)
        fader->setVertical (! flag);
    properties.set ("3", flag);

    // A combo box already has its binding from fillComboItems; storing it again gives the same
    // values.
    storeBinding (control, element);
    // MIDI channels run from 1 to 16, so a binding of 0 plays on channel 1 while the property
    // still holds 0.
    if (keyboard != nullptr && element.hasAttribute ("2"))
        keyboard->setMidiChannel (juce::jlimit (1, 16, element.getIntAttribute ("2")));

    // Has to come after setBounds: setNumFrames sizes a knob to one frame, and that size is meant
    // to win over the layout's. A count too small for the control is not applied, yet it is
    // stored.
    if (const int frames = element.getIntAttribute ("11", 0); frames != 0)
    {
        if (knob != nullptr && frames >= 1)
            knob->setNumFrames (frames);
        else if (vu != nullptr && frames >= 2)
            vu->setNumFrames (frames);
        properties.set ("11", frames);
    }
}

// The order of the names matters: fillComboItems numbers the items by position, so inserting a
// name shifts the ids behind it. Unknown bindings give an empty list.
juce::StringArray CPlayerGUI::comboItemNames (int binding)
{
    static const juce::StringArray delays { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
                                            "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
                                            "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };
    switch (binding)
    {
        case 1: return { "Low", "Mid", "High" };
        case 2: return { "Normal", "Weak", "Strong" };
        case 3: return { "Poly", "Mono", "Legato" };
        case 4: return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5: return { "None", "Pitch", "Expression", "Pan" };
        case 6: return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7: return { "None", "Low Pass", "High Pass" };
        case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        case 102:
        {
            // Item ids start at 1, so here the id equals the channel number.
            juce::StringArray channels;
            for (int channel = 1; channel <= 16; ++channel)
                channels.add (juce::String (channel));
            return channels;
        }
        case 200:
        case 201: return delays;
        default: return {};
    }
}

void CPlayerGUI::fillComboItems (juce::ComboBox& combo, const LayoutElement& element)
{
    // Stored here already, because createControl calls this before applyAttributes runs and the
    // lookup below reads the property.
    storeBinding (combo, element);
    // A missing binding gives a void value and a negative one gives text; neither is an int, so
    // both end up as -1 and the box stays empty.
    const auto& binding = combo.getProperties()["2"];
    const auto items = comboItemNames (binding.isInt() ? (int) binding : -1);
    // Ids start at 1 because a ComboBox uses 0 for "nothing selected". Binding 2 gives Normal 1,
    // Weak 2, Strong 3.
    for (int i = 0; i < items.size(); ++i)
        combo.addItem (items[i], i + 1);
}

// Releases the panel's hold on pictures whose number no control carries. Labels, keyboards and
// combos are not visited, as they never take a picture.
void CPlayerGUI::dropUnusedImages()
{
    std::set<int> used;
    // Controls without the property are passed over, for example a plain text button.
    const auto note = [&used] (const juce::Component& control)
    {
        if (const auto* number = control.getProperties().getVarPointer ("1"))
            used.insert ((int) *number);
    };
    for (const auto& knob : knobs) note (*knob);
    for (const auto& button : buttons) note (*button);
    for (const auto& meter : meters) note (*meter);
    for (const auto& fader : faders) note (*fader);

    // remove_if moves the kept images to the front in their order, and erase cuts off the rest.
    images.erase (std::remove_if (images.begin(), images.end(),
                                  [&used] (const juce::Image& image)
                                  { return used.count ((int) const_cast<juce::Image&> (image).getProperties()->getWithDefault ("path", -1)) == 0; }),
                  images.end());
}

// The constructor declared the panel opaque, so JUCE does not paint what lies behind it and the
// first fill has to cover every pixel. The instrument's colour tints that grey, and the background
// goes on top.
void CPlayerGUI::paint (juce::Graphics& g)
{
    // Instruments usually leave their colour transparent; the panel is opaque all the same.
    g.fillAll (juce::Colour (0xFFD3D3D3));
    // The colour the last build took from the instrument: a load may be rewriting the engine's
    // settings on its own thread while the panel paints.
    g.fillAll (findColour (panelColourId));
    // Stretched to the panel's size whatever its own proportions; the child controls are painted
    // afterwards, over it.
    if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
