#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "records/SharedField.h"

#include <algorithm>
#include <cmath>

namespace
{
// One-pole coefficient for a time constant of the given milliseconds.
float coefficientFor (float milliseconds, float sampleRate)
{
    return (float) (1.0 - std::exp (-1.0 / ((double) milliseconds * sampleRate / 1000.0)));
}
} // namespace

void MGroup::updateZones()
{
    for (auto* zone : zones)
        zone->updateCoefficients();
}

void MZone::updateCoefficients()
{
    const float sampleRate = instrument.sampleRate;

    // Host parameters and MIDI controllers write the group's fields from other threads.
    const float groupVolumeDb = group != nullptr ? loadShared (group->volumeDb) : 0.0f;
    const float groupPan = group != nullptr ? loadShared (group->pan) : 0.0f;

    float attackTime = attack, decayTime = decay, releaseTime = release, sustain = sustainDb;
    if (group != nullptr)
    {
        attackTime *= loadShared (group->attackScale);
        decayTime *= loadShared (group->decayScale);
        releaseTime *= loadShared (group->releaseScale);
        sustain += (loadShared (group->sustainScale) - 1.0f) * 30.0f;
    }

    // Damaged records (files, saved states) can hold NaN in any of these floats: a value
    // that cannot be computed plays at full sustain, silent or centred, never as NaN.
    sustain = std::isnan (sustain) ? 0.0f : std::min (sustain, 0.0f);
    // A sustain below full level decays rather than jumps; a release always fades, except
    // for one-shots, whose release time 0 means they cannot be cut short.
    if (sustain < 0.0f && decayTime == 0.0f)
        decayTime = 1.0f;
    if (releaseTime <= 0.0f && playMode != 1)
        releaseTime = 1.0f;

    attackCoef = attackTime > 0.0f ? coefficientFor (attackTime, sampleRate) : 1.0f;
    decayCoef = decayTime > 0.0f ? coefficientFor (decayTime, sampleRate) : 0.0f;
    releaseCoef = releaseTime > 0.0f ? coefficientFor (releaseTime, sampleRate) : 0.0f;
    sustainGain = (float) std::pow (10.0, sustain / 20.0);

    if (group == nullptr)
        volumeGain = (float) std::pow (10.0, volumeDb / 20.0);
    else if (groupVolumeDb <= -30.0f)
        volumeGain = 0.0f;
    else
        volumeGain = (float) std::pow (10.0, ((double) volumeDb + groupVolumeDb) / 20.0);
    volumeGain = std::isnan (volumeGain) ? 0.0f : std::min (volumeGain, 1.0e10f);

    const float panSum = pan + groupPan;
    const float panPosition = std::isnan (panSum) ? 0.0f : std::clamp (panSum, -1.0f, 1.0f);
    if (panPosition <= 0.0f)
    {
        panGainLeft = 1.0f;
        panGainRight = std::abs (panPosition + 1.0f);
    }
    else
    {
        panGainRight = 1.0f;
        panGainLeft = std::abs (1.0f - panPosition);
    }
}
