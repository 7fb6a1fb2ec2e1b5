#pragma once

#include "effects/DistortionUnit.h"
#include "effects/StereoChorus.h"
#include "effects/StereoDelay.h"
#include "records/InstrumentSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The main output's effect chain: distortion, convolution, delay, chorus, reverb, each run
    only while its switch is on. Everything is allocated at construction (and the chorus lines
    again by setSampleRate); processSample never allocates. No lock: a settings change may land
    between two samples. */
class MasterEffects
{
public:
    MasterEffects();

    /** [any thread] Clears the stages for the new rate, redesigns the distortion filters for
        it and re-applies the last settings record so that delay lengths and chorus rates
        follow the rate too. */
    void setSampleRate (double rate);

    /** [any thread] Copies the switches and the values of the switched-on stages. A reverb send
        with the reverb off turns on a fixed reverb and writes its values into the record. */
    void applyEffectSettings (InstrumentSettings& record);

    /** [audio thread] One sample of the main bus, replaced in place. */
    void processSample (float& left, float& right);

    /** How long after its input falls silent the switched-on stages can still give sound
        within 96 dB of that input: the delay's repeats, the chorus lines, the reverb's decay
        and the impulse length. Infinite for a delay feedback of 1. [audio thread] */
    double ringOutSeconds() const;

    bool distortionActive = false;
    bool delayActive = false;
    bool chorusActive = false;
    bool reverbActive = false;
    bool convolutionActive = false;

    /** Host tempo in quarter notes per minute, written by the processor; it takes effect at
        the next applyEffectSettings. */
    float tempo = 120.0f;

    juce::Reverb reverb;
    StereoDelay delay;
    DistortionUnit distortionLeft;
    DistortionUnit distortionRight;
    DistortionUnit convolutionLeft;
    DistortionUnit convolutionRight;
    StereoChorus chorus;

private:
    double sampleRate = 48000.0;
    // The values last applied, re-applied after a rate change.
    InstrumentSettings appliedSettings {};
    bool hasAppliedSettings = false;
};
