#pragma once

// What a panel control's binding (its property "2") and group selector (property "9")
// mean for the engine's settings: the conversions between a knob or fader's value
// (0..1) and each setting's own unit, the combo and toggle settings, and which
// bindings are host parameters. Writes are single stores followed by a request that
// the audio thread derive at its next block, the way host parameters write.
// [message thread]

#include "engine/MInstrument.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace controlBindings
{
/** The integer a binding property holds; -1 for none or a text binding. */
int bindingNumber (const juce::var& binding);

/** The groups a selector names: bit i of its decimal digits (others ignored, any
    length) picks groups[i]. No selector, or one picking no existing group, gives the
    current group; a null current group gives an empty list. */
std::vector<MGroup*> resolveGroupSelector (const MInstrument& engine, const juce::var& selector);

/** The knob position (0..1) that shows setting, in the setting's own unit: what
    readKnob gives for a stored setting, and the inverse of knobSetting. */
float knobPosition (int binding, float setting);

/** The value a knob or fader bound to binding shows; group bindings read group, and
    read 0 without one. Controllers 200..327 read their last value / 127. Unknown
    bindings read 0. */
float readKnob (const MInstrument& engine, int binding, const MGroup* group);

/** The double-click value of a knob bound to binding; -1 for none. */
float knobDefault (int binding);

/** True for the knob bindings that are host parameter type codes of the instrument
    (1 to 5, 10, 400 to 414 without 403 and 404) or of a group (100 to 107 without 105). */
bool isHostParameterKnob (int binding);

/** The setting, in its own unit, that a knob bound to binding writes for value v:
    what its host parameter is set to when it has one. 0 for unknown bindings. */
float knobSetting (int binding, float v);

/** The unit label of the setting a knob bound to binding writes, as its host parameter
    has it ("dB", "s", "hz", "semitone"); empty for plain numbers. */
juce::String knobUnit (int binding);

/** The setting a knob at v writes, as a reader wants it: "-12.0 dB", "250 ms", "+3.00 st",
    controllers and velocities as whole numbers. */
juce::String knobText (int binding, float v);

/** The knob position (clamped to 0..1) for a typed value in the setting's unit ("-6",
    "-6 dB", "120 ms", "0.5 s"). False, leaving position alone, for text without a number. */
bool knobPositionFromText (int binding, const juce::String& text, float& position);

/** Stores knobSetting (binding, v) into the engine (instrument bindings) or into every
    group (group bindings) and asks the audio thread to derive from it. False, writing
    nothing, for bindings that are no stored setting (controllers, bend, unknown) or
    for a group binding without groups. */
bool writeKnob (MInstrument& engine, int binding, const std::vector<MGroup*>& groups, float v);

/** The item index a combo bound to binding selects; -1 when unknown or, for group
    bindings, without a group. */
int readCombo (const MInstrument& engine, int binding, const MGroup* group);

/** Stores item index into the bound setting of the engine or of every group. False,
    writing nothing, for an index below 0 ("nothing selected") or unknown bindings. */
bool writeCombo (MInstrument& engine, int binding, const std::vector<MGroup*>& groups, int index);

/** The stored effect switch for buttons bound to 200..204; null for others. */
std::int32_t* effectSwitch (MInstrument& engine, int binding);
} // namespace controlBindings
