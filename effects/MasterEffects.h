#pragma once

#include "effects/ConvolutionUnit.h"
#include "effects/DistortionUnit.h"
#include "effects/PreparedStage.h"
#include "effects/StereoChorus.h"
#include "effects/StereoDelay.h"
#include "records/InstrumentSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <mutex>

/** The main output's effect chain: distortion, convolution, delay, chorus, reverb, each run
    only while its switch is on. The small stages are allocated at construction (the chorus
    lines again by setSampleRate); the delay rings (12 MB) and the convolvers exist only once
    prepareStages has found their switches on, and are freed when a load finds them off.
    processSample never allocates. No lock: a settings change may land between two samples.

    A delay or convolution switched on before its buffers are ready is left out, as if still
    off, until the first block after prepareStages provided them; it then starts from silence
    (empty rings, no convolver history) with the ramps applyEffectSettings set. */
class MasterEffects
{
public:
    MasterEffects();

    /** Clears the stages for the new rate, redesigns the distortion filters for it and
        re-applies the last settings record so that delay lengths and chorus rates follow the
        rate too. While no audio runs: [message thread] or [loader thread] */
    void setSampleRate (double rate);

    /** [any thread] Copies the switches and the values of the switched-on stages. A reverb send
        with the reverb off turns on a fixed reverb and writes its values into the record. */
    void applyEffectSettings (InstrumentSettings& record);

    /** Builds the buffers of the delay and convolution when the record switches them on, and
        frees those the audio thread has let go of. With releaseSwitchedOff the buffers of a
        stage switched off are withdrawn too (a new instrument: nothing of the old one's rings
        is kept); otherwise a stage switched off keeps its state for when it comes back.
        False when memory ran out: that stage stays out. Callers may race one another.
        [message thread] or [loader thread] */
    bool prepareStages (const InstrumentSettings& record, bool releaseSwitchedOff);

    /** As prepareStages, for the stages the last block found switched on, never withdrawing:
        what a worker woken by beginBlock does without reading a record that a load may be
        writing. [any thread but the audio thread] */
    bool prepareWantedStages();

    /** True when prepareStages has work for the record: a switched-on stage without its
        buffers, or withdrawn buffers waiting to be freed. [any thread] */
    bool needsPreparation (const InstrumentSettings& record) const;

    /** Takes the buffers prepared so far for the samples up to the next call and notes which
        stages are switched on. True when prepareWantedStages has work. [audio thread] */
    bool beginBlock();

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
    StereoChorus chorus;

private:
    enum : unsigned
    {
        delayStage = 1,
        convolutionStage = 2
    };
    bool prepare (unsigned wanted, bool releaseSwitchedOff);
    bool hasWork (unsigned wanted) const;

    std::mutex preparation;
    std::atomic<unsigned> wantedStages { 0 };
    PreparedStage<StereoDelay::Rings> delayRings;
    PreparedStage<StereoConvolution> convolution;
    // What beginBlock took for the block being rendered. [audio thread]
    StereoDelay::Rings* blockDelayRings = nullptr;
    StereoConvolution* blockConvolution = nullptr;

    double sampleRate = 48000.0;
    // The values last applied, re-applied after a rate change.
    InstrumentSettings appliedSettings {};
    bool hasAppliedSettings = false;
};
