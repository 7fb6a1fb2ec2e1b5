/*
 * Switch tables turn a binding number into a pointer to a field of the instrument's or a group's
 * settings, and further tables convert between that field's unit and a knob position. A read loads
 * the field and passes it through knobPosition; a write passes the position through knobSetting,
 * stores the result and, for some bindings, asks the engine to derive from it. Shown and typed
 * text uses the same conversions. Knobs, combos and switches number their bindings separately: 1
 * is the glide time for a knob but the interpolation for a combo.
 */
#include "editor/ControlBindings.h"

#include "processor/ParameterText.h"
#include "records/SharedField.h"

#include <cmath>

namespace controlBindings
{
namespace
{
// The volume knobs span their host parameters' -60 to +6 dB.
constexpr float volumeKnobSpanDb = 66.0f;

// The range must match the cases of groupFloat: readKnob and writeKnob dereference its result
// without a null check once this returns true.
bool isGroupKnob (int binding) { return binding >= 100 && binding <= 107; }
bool isEffectValue (int binding) { return binding >= 400 && binding <= 414 && binding != 403 && binding != 404; }
// The binding minus 200 indexes controllerValues, so 200 is entry 0 and 327 is entry 127.
bool isController (int binding) { return binding >= 200 && binding <= 327; }
bool isWholeNumber (int binding) { return binding == 11 || isController (binding); }
// Settings kept in milliseconds are shown and typed in seconds, as their host parameters are.
float shownScale (int binding) { return binding == 1 || binding == 105 ? 1000.0f : 1.0f; }

// Null means that the binding is no float of the instrument, and readKnob and writeKnob then try
// instrumentInteger. Binding 9 is in neither table because the bend value lives in the engine,
// outside the settings.
float* instrumentFloat (InstrumentSettings& s, int binding)
{
    switch (binding)
    {
        case 1: return &s.glideTime;
        case 2: return &s.volumeDb;
        case 3: return &s.pan;
        case 4: return &s.lfoRate;
        case 5: return &s.lfoDepth;
        case 6: return &s.reverbSend;
        case 10: return &s.filterCutoff;
        case 400: return &s.distortionDrive;
        case 401: return &s.distortionGain;
        case 402: return &s.distortionMix;
        case 405: return &s.delayTime;
        case 406: return &s.delayFeedback;
        case 407: return &s.delayMix;
        case 408: return &s.chorusRate;
        case 409: return &s.chorusDepth;
        case 410: return &s.chorusMix;
        case 411: return &s.reverbSize;
        case 412: return &s.reverbDamping;
        case 413: return &s.reverbWidth;
        case 414: return &s.reverbMix;
        default: return nullptr;
    }
}

// writeKnob casts to an integer for these, after knobSetting has already truncated the value to a
// whole number.
std::int32_t* instrumentInteger (InstrumentSettings& s, int binding)
{
    switch (binding)
    {
        case 7: return &s.velocityLowDb;
        case 8: return &s.velocityHighDb;
        case 11: return &s.fixedVelocity;
        default: return nullptr;
    }
}

float* groupFloat (MGroup& group, int binding)
{
    switch (binding)
    {
        case 100: return &group.volumeDb;
        case 101: return &group.attackScale;
        case 102: return &group.decayScale;
        case 103: return &group.sustainScale;
        case 104: return &group.releaseScale;
        case 105: return &group.releaseTriggerDecay;
        case 106: return &group.pan;
        case 107: return &group.tune;
        default: return nullptr;
    }
}

// Bindings after whose write the audio thread derives gains, LFO, filter and effects.
bool updatesInstrument (int binding)
{
    // Bindings 1, 5 and 11 are stored too but fail this test, so writeKnob makes no request for
    // them.
    return (binding >= 2 && binding <= 4) || (binding >= 6 && binding <= 8) || binding == 10 || isEffectValue (binding);
}

// Numbers 1 to 7 here have nothing to do with the knob bindings 1 to 7; the kind of control
// decides which table applies.
std::int32_t* instrumentCombo (InstrumentSettings& s, int binding)
{
    switch (binding)
    {
        case 1: return &s.interpolation;
        case 2: return &s.velocityCurve;
        case 3: return &s.voiceMode;
        case 4: return &s.lfoWaveform;
        case 5: return &s.lfoDestination;
        case 6: return &s.lfoDepthSource;
        case 7: return &s.filterType;
        case 200: return &s.delaySyncLeft;
        case 201: return &s.delaySyncRight;
        default: return nullptr;
    }
}

std::int32_t* groupCombo (MGroup& group, int binding)
{
    switch (binding)
    {
        case 100: return &group.switchMode;
        case 101: return &group.selection;
        case 102: return &group.outputBus;
        default: return nullptr;
    }
}
} // namespace

int bindingNumber (const juce::var& binding)
{
    // A double, a bool or a string gives -1, which none of the field tables has a case for.
    return binding.isInt() || binding.isInt64() ? (int) binding : -1;
}

std::vector<MGroup*> resolveGroupSelector (const MInstrument& engine, const juce::var& selector)
{
    std::vector<MGroup*> selected;
    if (! selector.isVoid())
    {
        // Bit i of a decimal number of any length: long division by two, digit by digit.
        std::vector<int> digits;
        for (const auto c : selector.toString())
            if (c >= '0' && c <= '9')
                digits.push_back ((int) (c - '0'));

        // Pass i finds bit i as the remainder and leaves the number halved. For "5" the remainders
        // are 1, 0 and 1, so groups 0 and 2 are picked; the digits have then run out and the loop
        // ends early.
        for (int index = 0; index < engine.groupCount() && ! digits.empty(); ++index)
        {
            int remainder = 0;
            std::vector<int> quotient;
            for (const int digit : digits)
            {
                const int value = remainder * 10 + digit;
                // Leading zeros are not stored: halving 12 gives 0 for the first digit and 6 for
                // the second, so the quotient is just 6. A number that reaches 0 becomes an empty
                // list, which ends the outer loop.
                if (! quotient.empty() || value / 2 != 0)
                    quotient.push_back (value / 2);
                remainder = value % 2;
            }
            if (remainder != 0)
                selected.push_back (engine.groups[(size_t) index]);
            digits = std::move (quotient);
        }
    }

    if (selected.empty() && engine.currentGroup != nullptr)
        selected.push_back (engine.currentGroup);
    return selected;
}

// For the volumes, -60 dB gives 0, 0 dB about 0.909 and 6 dB gives 1. The result is not clamped: a
// setting outside the knob's range gives a position outside 0 to 1, and knobPositionFromText
// limits it for typed values.
float knobPosition (int binding, float setting)
{
    switch (binding)
    {
        case 1: case 105: return setting / 1000.0f;
        case 2: case 100: return (setting - 6.0f) / volumeKnobSpanDb + 1.0f;
        case 3: case 106: return (setting + 1.0f) / 2.0f;
        case 4: return setting / 20.0f;
        case 7: return setting / 60.0f + 1.0f;
        case 8: return setting / 30.0f + 1.0f;
        case 9: return setting * 0.5f + 0.5f;
        case 11: return setting / 127.0f;
        case 101: case 102: case 103: case 104: return setting * 0.5f;
        case 107: return (setting + 12.0f) / 24.0f;
        // Depth, send, cutoff and the effect values are stored as positions already, so they pass
        // through unchanged.
        default: return isController (binding) ? setting / 127.0f : setting;
    }
}

float readKnob (const MInstrument& engine, int binding, const MGroup* group)
{
    // The field tables hand out writable pointers, hence the const_cast; this function just loads
    // through them.
    auto& s = const_cast<InstrumentSettings&> (engine.settings);

    if (isGroupKnob (binding))
        return group != nullptr ? knobPosition (binding, loadShared (*groupFloat (const_cast<MGroup&> (*group), binding))) : 0.0f;
    if (binding == 9)
        return knobPosition (binding, engine.bendValue);
    if (auto* field = instrumentFloat (s, binding))
        return knobPosition (binding, loadShared (*field));
    if (auto* integer = instrumentInteger (s, binding))
        return knobPosition (binding, (float) loadShared (*integer));
    // Relaxed order is enough because the byte is used on its own and no other data is read on the
    // strength of it.
    if (isController (binding))
        return knobPosition (binding, (float) std::atomic_ref<std::uint8_t> (const_cast<std::uint8_t&> (engine.controllerValues[binding - 200]))
                                          .load (std::memory_order_relaxed));
    return 0.0f;
}

// These are positions, not settings: 0.5 is 500 ms for the glide, the centre for pan, a factor of
// 1 for the envelope scales and no shift for the tune. The volume default, 1 - 6 / 66, is the
// position of 0 dB.
float knobDefault (int binding)
{
    switch (binding)
    {
        case 1: case 3: case 9: case 101: case 102: case 103: case 104: case 106: case 107:
        case 400: case 401: case 402: case 407: case 408: case 409: case 410: case 411: case 412: case 413: case 414:
            return 0.5f;
        case 2: case 100: return 1.0f - 6.0f / volumeKnobSpanDb;
        case 4: case 5: case 6: case 7: case 105: return 0.0f;
        case 8: case 10: return 1.0f;
        case 405: return 0.25f;
        case 406: return 0.3f;
        default: return -1.0f;
    }
}

bool isHostParameterKnob (int binding)
{
    return (binding >= 1 && binding <= 5) || binding == 10 || isEffectValue (binding)
        || (isGroupKnob (binding) && binding != 105);
}

// Whole-number settings are truncated toward zero, not rounded: binding 7 at 0.51 gives -29.4 and
// so -29 dB.
float knobSetting (int binding, float v)
{
    switch (binding)
    {
        case 1: return std::abs (v * 1000.0f);
        case 2: case 100: return (v - 1.0f) * volumeKnobSpanDb + 6.0f;
        case 3: case 9: case 106: return (v - 0.5f) * 2.0f;
        // The offset keeps the rate above 0 at the bottom of the knob: v = 0 gives 0.02.
        case 4: return std::abs (v + 0.001f) * 20.0f;
        case 5: case 6: return std::abs (v);
        case 7: return std::trunc ((v - 1.0f) * 60.0f);
        case 8: return std::trunc ((v - 1.0f) * 30.0f);
        case 11: return std::trunc (v * 127.0f);
        case 101: case 102: case 103: case 104: return 2.0f * v;
        case 105: return v * 1000.0f;
        case 107: return (v - 0.5f) * 24.0f;
        // Controllers end up here and give 0, so knobText has to deal with them before it calls
        // this function.
        default: return binding == 10 || isEffectValue (binding) ? v : 0.0f;
    }
}

juce::String knobUnit (int binding)
{
    switch (binding)
    {
        case 1: case 105: case 405: return "s";
        case 2: case 7: case 8: case 100: return "dB";
        case 4: return "hz";
        case 107: return "semitone";
        case 3: case 5: case 6: case 10: case 106: return "%";
        case 101: case 102: case 103: case 104: return "x";
        default: return binding >= 400 && binding <= 414 ? "%" : juce::String();
    }
}

juce::String knobText (int binding, float v)
{
    if (isController (binding))
        return juce::String (juce::roundToInt (juce::jlimit (0.0f, 1.0f, v) * 127.0f));
    const float setting = knobSetting (binding, v);
    if (isWholeNumber (binding))
        return juce::String (juce::roundToInt (setting));
    // The unit and the divisor belong together: a glide knob at 0.25 has the setting 250, which is
    // divided by 1000 and handed over as 0.25 with the unit "s".
    return parameterText (knobUnit (binding), setting / shownScale (binding), 0);
}

bool knobPositionFromText (int binding, const juce::String& text, float& position)
{
    if (! text.containsAnyOf ("0123456789"))
        return false;
    // A typed "-6" for a volume becomes (-6 - 6) / 66 + 1, about 0.818. The scale undoes the
    // division in knobText, so seconds turn back into stored milliseconds.
    const float setting = parameterValueFromText (knobUnit (binding), text) * shownScale (binding);
    // This has to come before the clamp, because jlimit would let a NaN through.
    if (! std::isfinite (setting))
        return false;
    position = juce::jlimit (0.0f, 1.0f, knobPosition (binding, setting));
    return true;
}

bool writeKnob (MInstrument& engine, int binding, const std::vector<MGroup*>& groups, float v)
{
    const float setting = knobSetting (binding, v);

    if (isGroupKnob (binding))
    {
        for (auto* group : groups)
        {
            // The store comes before the request, so that the update it asks for can find the new
            // value.
            storeShared (*groupFloat (*group, binding), setting);
            // A group's tune is read when its notes start; nothing is derived from it.
            if (binding != 107)
                engine.requestZoneUpdate (*group);
        }
        return ! groups.empty();
    }

    // Bend, controllers and unknown bindings match neither table and leave through the last branch
    // with nothing stored.
    if (auto* field = instrumentFloat (engine.settings, binding))
        storeShared (*field, setting);
    else if (auto* integer = instrumentInteger (engine.settings, binding))
        storeShared (*integer, (std::int32_t) setting);
    else
        return false;

    if (updatesInstrument (binding))
        engine.requestApplySettings();
    return true;
}

int readCombo (const MInstrument& engine, int binding, const MGroup* group)
{
    // groupCombo has a case for each number from 100 to 102, so its result is dereferenced without
    // a check. Widening this range needs a new case there, and the same holds in writeCombo.
    if (binding >= 100 && binding <= 102)
        return group != nullptr ? loadShared (*groupCombo (const_cast<MGroup&> (*group), binding)) : -1;

    auto* field = instrumentCombo (const_cast<InstrumentSettings&> (engine.settings), binding);
    return field != nullptr ? loadShared (*field) : -1;
}

bool writeCombo (MInstrument& engine, int binding, const std::vector<MGroup*>& groups, int index)
{
    if (index < 0)
        return false;

    if (binding >= 100 && binding <= 102)
    {
        // The output bus is capped, so an index of 20 is stored as 15; the other two settings take
        // the index as given. No request follows for group combos.
        for (auto* group : groups)
            storeShared (*groupCombo (*group, binding), binding == 102 ? std::min (index, 15) : index);
        return ! groups.empty();
    }

    auto* field = instrumentCombo (engine.settings, binding);
    if (field == nullptr)
        return false;

    storeShared (*field, (std::int32_t) index);
    // The LFO waveform, the filter type and the two delay sync settings ask for a new derivation;
    // the other instrument combos are just stored.
    if (binding == 4 || binding == 7 || binding == 200 || binding == 201)
        engine.requestApplySettings();
    return true;
}

// Hands out the field itself: loading, storing and any request to the engine are left to the
// caller.
std::int32_t* effectSwitch (MInstrument& engine, int binding)
{
    auto& s = engine.settings;
    switch (binding)
    {
        case 200: return &s.distortionOn;
        case 201: return &s.delayOn;
        case 202: return &s.chorusOn;
        case 203: return &s.reverbOn;
        case 204: return &s.convolutionOn;
        default: return nullptr;
    }
}
} // namespace controlBindings
