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

// The stage times and sustain level a zone plays, from its record and its group's scales.
struct EnvelopeTimes
{
    float attack, decay, release, sustainDb;
};

EnvelopeTimes envelopeTimes (const MZone& zone)
{
    // Host parameters and MIDI controllers write the group's fields from other threads.
    const auto* group = zone.group;
    float attackTime = zone.attack, decayTime = zone.decay, releaseTime = zone.release, sustain = zone.sustainDb;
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
    if (releaseTime <= 0.0f && zone.playMode != 1)
        releaseTime = 1.0f;
    return { attackTime, decayTime, releaseTime, sustain };
}

float attackCoefficient (float time, float sampleRate) { return time > 0.0f ? coefficientFor (time, sampleRate) : 1.0f; }
float decayCoefficient (float time, float sampleRate) { return time > 0.0f ? coefficientFor (time, sampleRate) : 0.0f; }
float sustainLevel (float sustainDb) { return (float) std::pow (10.0, sustainDb / 20.0); }

} // namespace

void MGroup::updateZones()
{
    for (auto* zone : zones)
        zone->updateCoefficients();
}

void MGroup::envelopeScalesChanged()
{
    ++envelopeSerial;
}

void MZone::refreshEnvelope()
{
    if (group == nullptr || envelopeSerial == group->envelopeSerial)
        return;

    const float sampleRate = instrument.sampleRate;
    const auto times = envelopeTimes (*this);
    attackCoef = attackCoefficient (times.attack, sampleRate);
    decayCoef = decayCoefficient (times.decay, sampleRate);
    releaseCoef = decayCoefficient (times.release, sampleRate);
    sustainGain = sustainLevel (times.sustainDb);
    envelopeSerial = group->envelopeSerial;
}

void MZone::updateCoefficients()
{
    const float sampleRate = instrument.sampleRate;

    // Host parameters and MIDI controllers write the group's fields from other threads.
    const float groupVolumeDb = group != nullptr ? loadShared (group->volumeDb) : 0.0f;
    const float groupPan = group != nullptr ? loadShared (group->pan) : 0.0f;

    const auto times = envelopeTimes (*this);
    attackCoef = attackCoefficient (times.attack, sampleRate);
    decayCoef = decayCoefficient (times.decay, sampleRate);
    releaseCoef = decayCoefficient (times.release, sampleRate);
    sustainGain = sustainLevel (times.sustainDb);
    if (group != nullptr)
        envelopeSerial = group->envelopeSerial;

    if (group == nullptr)
        volumeGain = (float) std::pow (10.0, volumeDb / 20.0);
    else if (groupVolumeDb <= groupSilentVolumeDb)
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
