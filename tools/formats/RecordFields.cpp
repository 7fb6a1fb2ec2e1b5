/*
 * Describes the settings, group and zone records as tables of field name, byte offset and value
 * type, so that code holding only a pointer to raw record bytes can find and decode the listed
 * fields; recordText() does this for printing. Each row comes from one macro that takes all three
 * parts from a single struct member, which keeps name, offset and type from drifting apart. The
 * tables are function-local statics, built on first use and then shared by reference. Row order
 * matters to a reader that walks a table: recordText() prints in that order.
 */
#include "tools/formats/RecordFields.h"

#include <type_traits>

namespace orvello::tools
{
namespace
{
// Turns a member's declared type into the tag that recordText() switches on, entirely at compile
// time. A member of another width or kind, such as a bool, an enum or a double, stops the build
// instead of being read with the wrong size.
template <typename Member>
constexpr RecordField::Type typeOf()
{
    // is_same_v compares exact types without conversions, so a member declared const float would
    // match none of the branches either.
    if constexpr (std::is_same_v<Member, float>)
        return RecordField::Type::float32;
    else if constexpr (std::is_same_v<Member, std::uint64_t>)
        return RecordField::Type::uint64;
    else if constexpr (std::is_same_v<Member, std::uint32_t>)
        return RecordField::Type::uint32;
    else
    {
        // The assertion depends on Member, so it is checked only when this branch is chosen: a
        // float member does not reach it, a double member fails here. Supporting another type
        // takes an enumerator, a branch above and a case in recordText(), whose switch has no
        // default.
        static_assert (std::is_same_v<Member, std::int32_t>);
        return RecordField::Type::int32;
    }
}
} // namespace

// Spells the member once and derives the rest. For pan in ZoneRecord it yields the name "pan", the
// distance of pan from the start of ZoneRecord, and float32 if pan is declared as float. Renaming
// a member therefore breaks the build here, and following the rename also changes the name that
// recordText() prints. The name is a string literal, so the pointer in the row stays valid for the
// whole run.
#define ORVELLO_FIELD(Record, field) \
    RecordField { #field, offsetof (Record, field), typeOf<decltype (Record::field)>() }

// The language guarantees that the static is initialised once, even if several threads make the
// first call together; later calls only return the reference.
const RecordLayout& settingsLayout()
{
    // The outer braces fill RecordLayout, the inner ones its vector. A member added to the struct
    // does not appear by itself: it needs a row here.
    static const RecordLayout layout {
        {
            ORVELLO_FIELD (InstrumentSettings, streamBufferFrames),
            ORVELLO_FIELD (InstrumentSettings, storedStreamBufferFrames),
            ORVELLO_FIELD (InstrumentSettings, streamAs16Bit),
            ORVELLO_FIELD (InstrumentSettings, storedStreamAs16Bit),
            ORVELLO_FIELD (InstrumentSettings, streaming),
            ORVELLO_FIELD (InstrumentSettings, storedStreaming),
            ORVELLO_FIELD (InstrumentSettings, polyphony),
            ORVELLO_FIELD (InstrumentSettings, storedPolyphony),
            ORVELLO_FIELD (InstrumentSettings, interpolation),
            ORVELLO_FIELD (InstrumentSettings, velocityCurve),
            ORVELLO_FIELD (InstrumentSettings, voiceMode),
            ORVELLO_FIELD (InstrumentSettings, glideTime),
            ORVELLO_FIELD (InstrumentSettings, volumeDb),
            ORVELLO_FIELD (InstrumentSettings, pan),
            ORVELLO_FIELD (InstrumentSettings, lfoWaveform),
            ORVELLO_FIELD (InstrumentSettings, lfoDestination),
            ORVELLO_FIELD (InstrumentSettings, lfoDepthSource),
            ORVELLO_FIELD (InstrumentSettings, lfoRate),
            ORVELLO_FIELD (InstrumentSettings, lfoDepth),
            ORVELLO_FIELD (InstrumentSettings, reverbSend),
            ORVELLO_FIELD (InstrumentSettings, velocityLowDb),
            ORVELLO_FIELD (InstrumentSettings, velocityHighDb),
            ORVELLO_FIELD (InstrumentSettings, vendorReserved),
            ORVELLO_FIELD (InstrumentSettings, filterType),
            ORVELLO_FIELD (InstrumentSettings, filterCutoff),
            ORVELLO_FIELD (InstrumentSettings, instrumentColour),
            ORVELLO_FIELD (InstrumentSettings, clipOutput),
            ORVELLO_FIELD (InstrumentSettings, distortionOn),
            ORVELLO_FIELD (InstrumentSettings, distortionDrive),
            ORVELLO_FIELD (InstrumentSettings, distortionGain),
            ORVELLO_FIELD (InstrumentSettings, distortionMix),
            ORVELLO_FIELD (InstrumentSettings, fixedVelocity),
            ORVELLO_FIELD (InstrumentSettings, convolutionOn),
            ORVELLO_FIELD (InstrumentSettings, delaySyncRight),
            ORVELLO_FIELD (InstrumentSettings, delayOn),
            ORVELLO_FIELD (InstrumentSettings, delayTime),
            ORVELLO_FIELD (InstrumentSettings, delaySyncLeft),
            ORVELLO_FIELD (InstrumentSettings, delayFeedback),
            ORVELLO_FIELD (InstrumentSettings, delayMix),
            ORVELLO_FIELD (InstrumentSettings, chorusOn),
            ORVELLO_FIELD (InstrumentSettings, chorusRate),
            ORVELLO_FIELD (InstrumentSettings, chorusDepth),
            ORVELLO_FIELD (InstrumentSettings, chorusMix),
            ORVELLO_FIELD (InstrumentSettings, reverbOn),
            ORVELLO_FIELD (InstrumentSettings, reverbSize),
            ORVELLO_FIELD (InstrumentSettings, reverbDamping),
            ORVELLO_FIELD (InstrumentSettings, reverbWidth),
            ORVELLO_FIELD (InstrumentSettings, reverbMix)
        }
    };
    return layout;
}

// Works as settingsLayout() does, for GroupRecord; offsets count from the start of one group
// record, so a caller passes the address of that record and not of an enclosing block.
const RecordLayout& groupLayout()
{
    // velocityHigh comes before velocityLow, unlike the key pair above it. Swapping the rows would
    // change the printed order but not the values, because each row carries its own offset.
    static const RecordLayout layout {
        {
            ORVELLO_FIELD (GroupRecord, switchMode),
            ORVELLO_FIELD (GroupRecord, switchChannel),
            ORVELLO_FIELD (GroupRecord, switchNote),
            ORVELLO_FIELD (GroupRecord, switchController),
            ORVELLO_FIELD (GroupRecord, switchLow),
            ORVELLO_FIELD (GroupRecord, switchHigh),
            ORVELLO_FIELD (GroupRecord, switchProgram),
            ORVELLO_FIELD (GroupRecord, selection),
            ORVELLO_FIELD (GroupRecord, attackScale),
            ORVELLO_FIELD (GroupRecord, decayScale),
            ORVELLO_FIELD (GroupRecord, sustainScale),
            ORVELLO_FIELD (GroupRecord, releaseScale),
            ORVELLO_FIELD (GroupRecord, keyLow),
            ORVELLO_FIELD (GroupRecord, keyHigh),
            ORVELLO_FIELD (GroupRecord, velocityHigh),
            ORVELLO_FIELD (GroupRecord, velocityLow),
            ORVELLO_FIELD (GroupRecord, releaseTrigger),
            ORVELLO_FIELD (GroupRecord, releaseTriggerDecay),
            ORVELLO_FIELD (GroupRecord, volumeDb),
            ORVELLO_FIELD (GroupRecord, disabled),
            ORVELLO_FIELD (GroupRecord, outputBus),
            ORVELLO_FIELD (GroupRecord, pan),
            ORVELLO_FIELD (GroupRecord, active),
            ORVELLO_FIELD (GroupRecord, tune)
        }
    };
    return layout;
}

// Offsets here belong to ZoneRecord alone. Names such as keyLow, pan and volumeDb also occur in
// the group table, so a layout must be paired with a record of its own type; the untyped pointer
// that recordText() takes cannot reveal a mix-up.
const RecordLayout& zoneLayout()
{
    static const RecordLayout layout {
        {
            ORVELLO_FIELD (ZoneRecord, rootKey),
            ORVELLO_FIELD (ZoneRecord, keyLow),
            ORVELLO_FIELD (ZoneRecord, keyHigh),
            ORVELLO_FIELD (ZoneRecord, velocityHigh),
            ORVELLO_FIELD (ZoneRecord, velocityLow),
            ORVELLO_FIELD (ZoneRecord, playMode),
            ORVELLO_FIELD (ZoneRecord, startFrame),
            ORVELLO_FIELD (ZoneRecord, endFrame),
            ORVELLO_FIELD (ZoneRecord, loopStart),
            ORVELLO_FIELD (ZoneRecord, loopEnd),
            ORVELLO_FIELD (ZoneRecord, volumeDb),
            ORVELLO_FIELD (ZoneRecord, pan),
            ORVELLO_FIELD (ZoneRecord, attack),
            ORVELLO_FIELD (ZoneRecord, decay),
            ORVELLO_FIELD (ZoneRecord, sustainDb),
            ORVELLO_FIELD (ZoneRecord, release),
            ORVELLO_FIELD (ZoneRecord, fineTune),
            ORVELLO_FIELD (ZoneRecord, fixedPitch),
            ORVELLO_FIELD (ZoneRecord, ignoreVelocity),
            ORVELLO_FIELD (ZoneRecord, chokeGroup),
            ORVELLO_FIELD (ZoneRecord, loopCrossfade)
        }
    };
    return layout;
}

#undef ORVELLO_FIELD

} // namespace orvello::tools
