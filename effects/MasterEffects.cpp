#include "effects/MasterEffects.h"

#include "effects/BuiltInImpulse.h"
#include "records/SharedField.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
// A whole note divided by the entry; index 0 is unused.
constexpr int delayDivisions[14] = { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };
// Divisions are of a whole note; hosts give the tempo in quarter notes per minute, whatever the time signature.
constexpr double quartersPerWhole = 4.0;

constexpr float sendReverbDamping = 1.0f;
constexpr float sendReverbSize = 0.6f;
constexpr float sendReverbWidth = 0.7f;

// A damaged record (instrument file, saved state) can hold any bits in a level; the stages
// get it within the 0..1 the host parameters offer, NaN as 0, so no mix makes NaN and no
// feedback (reverb size and damping) grows without bound.
float unitLevel (float value)
{
    return std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);
}

constexpr double ringOutDb = 96.0;

// Trips round a loop of this gain until a sound that entered it at startGain is ringOutDb down.
double tripsToRingOut (double loopGain, double startGain = 1.0)
{
    if (loopGain <= 0.0)
        return 1.0;
    if (loopGain >= 1.0)
        return std::numeric_limits<double>::infinity();
    return 1.0 + std::max (0.0, std::ceil ((ringOutDb + 20.0 * std::log10 (startGain)) / (-20.0 * std::log10 (loopGain))));
}
} // namespace

MasterEffects::MasterEffects() = default;

void MasterEffects::setSampleRate (double rate)
{
    sampleRate = rate;
    reverb.setSampleRate (rate);
    chorus.prepareForSampleRate (rate);
    distortionLeft.prepareForSampleRate (rate);
    distortionRight.prepareForSampleRate (rate);
    {
        // The effects thread may be building or freeing buffers meanwhile.
        const std::scoped_lock lock (preparation);
        delay.prepareForSampleRate (rate, delayRings.provided());
    }
    reverb.reset();

    // Delay lengths and chorus rates were computed for the old rate.
    if (hasAppliedSettings)
        applyEffectSettings (appliedSettings);
}

void MasterEffects::applyEffectSettings (InstrumentSettings& record)
{
    // Host parameters may be writing the record meanwhile: work from one copy of it.
    InstrumentSettings current;
    copySharedRecord (&current, record);

    distortionActive = current.distortionOn != 0;
    delayActive = current.delayOn != 0;
    chorusActive = current.chorusOn != 0;
    reverbActive = current.reverbOn != 0;

    // The send plays its own fixed room; the record keeps the instrument's reverb, which the
    // host parameters and the state carry.
    if (current.reverbOn == 0 && current.reverbSend > 0.0f)
    {
        reverbActive = true;
        current.reverbMix = current.reverbSend;
        current.reverbDamping = sendReverbDamping;
        current.reverbSize = sendReverbSize;
        current.reverbWidth = sendReverbWidth;
    }

    if (distortionActive)
    {
        const float drive = unitLevel (current.distortionDrive), gain = unitLevel (current.distortionGain);
        const float mix = unitLevel (current.distortionMix);
        distortionLeft.setTargets (drive, gain, mix);
        distortionRight.setTargets (drive, gain, mix);
    }

    convolutionActive = current.convolutionOn != 0;

    if (delayActive)
    {
        const auto timeFor = [this, &current] (int32_t sync) {
            if (sync >= 1 && sync <= 13 && tempo > 0.0f)
                return quartersPerWhole * 60.0 / double (tempo) / double (delayDivisions[sync]);
            return double (current.delayTime);
        };

        delay.setTimes (timeFor (current.delaySyncLeft), timeFor (current.delaySyncRight), sampleRate);
        delay.setFeedbackAndMix (unitLevel (current.delayFeedback), unitLevel (current.delayMix));
    }

    if (chorusActive)
        chorus.setParameters (current.chorusRate, current.chorusDepth, unitLevel (current.chorusMix));

    if (reverbActive)
    {
        juce::Reverb::Parameters parameters;
        parameters.roomSize = unitLevel (current.reverbSize);
        parameters.damping = unitLevel (current.reverbDamping);
        parameters.wetLevel = unitLevel (current.reverbMix);
        parameters.dryLevel = 1.0f - parameters.wetLevel;
        parameters.width = unitLevel (current.reverbWidth);
        parameters.freezeMode = 0.0f;
        reverb.setParameters (parameters);
    }

    if (&record != &appliedSettings)
    {
        appliedSettings = current;
        hasAppliedSettings = true;
    }
}

bool MasterEffects::prepareStages (const InstrumentSettings& record, bool releaseSwitchedOff)
{
    const unsigned wanted = (loadShared (record.delayOn) != 0 ? delayStage : 0u)
                          | (loadShared (record.convolutionOn) != 0 ? convolutionStage : 0u);
    // A load's record stands for the instrument now; a worker must not rebuild what it dropped.
    if (releaseSwitchedOff)
        wantedStages.store (wanted);
    return prepare (wanted, releaseSwitchedOff);
}

bool MasterEffects::prepareWantedStages()
{
    return prepare (wantedStages.load(), false);
}

bool MasterEffects::prepare (unsigned wanted, bool releaseSwitchedOff)
{
    const std::scoped_lock lock (preparation);
    bool built = true;
    const auto update = [releaseSwitchedOff, &built] (auto& stage, bool on, auto build) {
        if (on && stage.provided() == nullptr)
        {
            try
            {
                stage.provide (build());
            }
            catch (const std::bad_alloc&)
            {
                built = false;
            }
        }
        else if (! on && releaseSwitchedOff)
        {
            stage.withdraw();
        }
        stage.freeReleased();
    };
    update (delayRings, (wanted & delayStage) != 0, [] { return std::make_unique<StereoDelay::Rings>(); });
    update (convolution, (wanted & convolutionStage) != 0, [] { return std::make_unique<StereoConvolution>(); });
    return built;
}

bool MasterEffects::hasWork (unsigned wanted) const
{
    return ((wanted & delayStage) != 0 && delayRings.provided() == nullptr)
        || ((wanted & convolutionStage) != 0 && convolution.provided() == nullptr)
        || delayRings.waitingToBeFreed() > 0 || convolution.waitingToBeFreed() > 0;
}

bool MasterEffects::needsPreparation (const InstrumentSettings& record) const
{
    return hasWork ((loadShared (record.delayOn) != 0 ? delayStage : 0u)
                    | (loadShared (record.convolutionOn) != 0 ? convolutionStage : 0u));
}

bool MasterEffects::beginBlock()
{
    blockDelayRings = delayRings.acquire();
    blockConvolution = convolution.acquire();
    const unsigned wanted = (delayActive ? delayStage : 0u) | (convolutionActive ? convolutionStage : 0u);
    wantedStages.store (wanted);
    return hasWork (wanted);
}

void MasterEffects::processSample (float& left, float& right)
{
    if (distortionActive)
    {
        left = distortionLeft.processDistortion (left, sampleRate);
        right = distortionRight.processDistortion (right, sampleRate);
    }

    if (convolutionActive && blockConvolution != nullptr)
    {
        left = blockConvolution->left.process (left);
        right = blockConvolution->right.process (right);
    }

    if (delayActive && blockDelayRings != nullptr)
    {
        delay.process (*blockDelayRings, left, right);
        left = delay.outLeft;
        right = delay.outRight;
    }

    if (chorusActive)
        chorus.process (left, right);

    if (reverbActive)
        reverb.processStereo (&left, &right, 1);
}

double MasterEffects::ringOutSeconds() const
{
    double seconds = 0.0;
    if (convolutionActive)
        seconds += double (builtInImpulseLength) / sampleRate;
    if (delayActive)
        // A repeat can take a sample more than the time; the wet filters overshoot by up to
        // 6 dB on noise and ring for up to 30 ms.
        seconds += (double (std::max (delay.timeLeft, delay.timeRight)) + 1.0 / sampleRate) * tripsToRingOut (delay.getFeedback(), 2.0)
                 + 0.03;
    if (chorusActive)
        // Each line holds at most 0.1 s and feeds the other.
        seconds += 0.1 * tripsToRingOut (StereoChorus::crossFeedback);
    if (reverbActive)
    {
        // The framework's reverb: eight parallel combs (the longest 1640 samples at 44.1 kHz)
        // with a feedback of 0.7 + 0.28 * size and an input gain of 0.015, summed with a wet
        // scale of up to 3, then four all-passes of feedback 0.5 (2079 samples in all).
        const double feedback = 0.7 + 0.28 * double (reverb.getParameters().roomSize);
        const double combGain = 8.0 * 0.015 * 3.0 / (1.0 - std::min (feedback, 0.999));
        const double scale = sampleRate / 44100.0;
        seconds += (1640.0 * scale * tripsToRingOut (feedback, combGain) + 2079.0 * scale * tripsToRingOut (0.5)) / sampleRate;
    }
    return seconds;
}
