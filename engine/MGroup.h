#pragma once

#include "engine/ZoneTable.h"

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MInstrument;
class MZone;

// A group volume at or below it silences the group; above it the volume is continuous.
inline constexpr float groupSilentVolumeDb = -60.0f;

// The stored part of a group, 580 bytes read and written as one block
// (instrument files, plug-in state). Switches are int32, non-zero = on.
struct GroupRecord
{
    std::int32_t switchMode;        // 0 "Always", 1 "Channel", 2 "Note", 3 "Controller", 4 "Program", 5 "Manual"
    std::int32_t switchChannel;     // 0..15 = MIDI channels 1..16
    std::int32_t switchNote;
    std::int32_t switchController;
    std::int32_t switchLow;
    std::int32_t switchHigh;
    std::int32_t switchProgram;
    std::int32_t selection;         // 0 "Stack", 1 "Round Robin", 2 "Random Robin", 3 "Total Random"
    float attackScale;
    float decayScale;
    float sustainScale;             // 0..2, adds (s - 1) * 30 dB to the sustain level
    float releaseScale;
    std::int32_t keyLow;
    std::int32_t keyHigh;
    std::int32_t velocityHigh;
    std::int32_t velocityLow;
    std::int32_t releaseTrigger;
    float releaseTriggerDecay;      // ms
    float volumeDb;                 // groupSilentVolumeDb or less silences the group
    std::int32_t disabled;
    std::int32_t outputBus;         // 0 "Main" only, k = 1..15 also "Aux k"
    float pan;
    std::int32_t active;            // member of the active set; stored 1 activates on load
    float tune;                     // semitones
    std::uint8_t reserved[484];
};

static_assert (sizeof (GroupRecord) == 580);
static_assert (offsetof (GroupRecord, switchMode) == 0);
static_assert (offsetof (GroupRecord, switchChannel) == 4);
static_assert (offsetof (GroupRecord, switchNote) == 8);
static_assert (offsetof (GroupRecord, switchController) == 12);
static_assert (offsetof (GroupRecord, switchLow) == 16);
static_assert (offsetof (GroupRecord, switchHigh) == 20);
static_assert (offsetof (GroupRecord, switchProgram) == 24);
static_assert (offsetof (GroupRecord, selection) == 28);
static_assert (offsetof (GroupRecord, attackScale) == 32);
static_assert (offsetof (GroupRecord, decayScale) == 36);
static_assert (offsetof (GroupRecord, sustainScale) == 40);
static_assert (offsetof (GroupRecord, releaseScale) == 44);
static_assert (offsetof (GroupRecord, keyLow) == 48);
static_assert (offsetof (GroupRecord, keyHigh) == 52);
static_assert (offsetof (GroupRecord, velocityHigh) == 56);
static_assert (offsetof (GroupRecord, velocityLow) == 60);
static_assert (offsetof (GroupRecord, releaseTrigger) == 64);
static_assert (offsetof (GroupRecord, releaseTriggerDecay) == 68);
static_assert (offsetof (GroupRecord, volumeDb) == 72);
static_assert (offsetof (GroupRecord, disabled) == 76);
static_assert (offsetof (GroupRecord, outputBus) == 80);
static_assert (offsetof (GroupRecord, pan) == 84);
static_assert (offsetof (GroupRecord, active) == 88);
static_assert (offsetof (GroupRecord, tune) == 92);
static_assert (offsetof (GroupRecord, reserved) == 96);

// A group of zones. The record is the base so its fields read as the group's own
// (group->keyLow) and the stored block is record() as a whole.
//
// Record fields are written without a lock by the editor and host parameters
// while the audio thread reads them (each a 32-bit value written whole). Zones
// and the table change only while audio processing is suspended.
class MGroup : public GroupRecord
{
public:
    /** A group with the default record, the given name and no zones. */
    explicit MGroup (std::string groupName);
    ~MGroup();

    MGroup (const MGroup&) = delete;
    MGroup& operator= (const MGroup&) = delete;

    GroupRecord& record() { return *this; }
    const GroupRecord& record() const { return *this; }

    /** Zone choice within the cell of a note and velocity by `selection`
        (Round Robin, Random Robin, Total Random); null when the note or velocity
        is outside the group's ranges or the cell is empty. [audio thread] */
    MZone* selectZone (int note, int velocity);

    /** Recomputes every zone's envelope coefficients and gains from the group's
        scales, volume and pan. [any thread] */
    void updateZones();

    /** A MIDI controller moved an envelope scale: each zone derives its envelope again when a
        voice plays it (MZone::refreshEnvelope), so the controller's work does not grow with
        the instrument. [audio thread] */
    void envelopeScalesChanged();

    std::string name;
    std::vector<MZone*> zones;       // owned, destroyed by MInstrument (voices stop first)
    MZone* lastAddedZone = nullptr;
    std::int32_t lastSelected = 0;
    std::int32_t stackIndex = 0;
    ZoneTable zoneTable;
    std::atomic<bool> zonesStale { false };   // set by MInstrument::requestZoneUpdate, cleared by the audio thread
    std::uint32_t envelopeSerial = 0;         // counts envelopeScalesChanged; zones keep the count they derived at
};
