#include "engine/MInstrument.h"
#include "records/SharedField.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Moves value toward target by 0.01, landing on it when closer than that.
inline void stepToward (float& value, float target)
{
    if (std::fabs (value - target) < 0.01f)
        value = target;
    else if (value < target)
        value += 0.01f;
    else
        value -= 0.01f;
}

inline void panGainsFor (float pan, float& left, float& right)
{
    // Damaged records can hold any pan; the gains stay finite.
    pan = std::isnan (pan) ? 0.0f : std::clamp (pan, -1.0f, 1.0f);
    if (pan <= 0.0f)
    {
        left = 1.0f;
        right = std::fabs (pan + 1.0f);
    }
    else
    {
        right = 1.0f;
        left = std::fabs (1.0f - pan);
    }
}

inline void clip (float& sample)
{
    if (sample > 1.0f)
        sample = 1.0f;
    else if (sample < -1.0f)
        sample = -1.0f;
}
} // namespace

void MInstrument::render (float* const* output, int channelCount, int sampleCount)
{
    render (output, channelCount, sampleCount, nullptr, 0);
}

void MInstrument::render (float* const* output, int channelCount, int sampleCount,
                          const EngineEvent* hostEvents, int hostEventCount)
{
    for (int c = 0; c < channelCount; ++c)
        std::memset (output[c], 0, sizeof (float) * (size_t) std::max (sampleCount, 0));

    if (suspended || sampleCount < 1)
    {
        // Nothing dispatches this block: the events wait for the next one.
        if (hostEventCount > 0)
            carryEvents (hostEvents, hostEventCount);
        return;
    }

    hostBlockEvents = hostEvents;
    hostBlockEventCount = std::max (hostEventCount, 0);
    applyRequestedUpdates();
    if (effects.beginBlock() && ! effectsWorkPosted.exchange (true))
        effectsWork.release();

    if (sampleRate > 0.0f && sampleRate != clockRate.load (std::memory_order_relaxed))
    {
        clockOrigin.store (currentTime(), std::memory_order_relaxed);
        renderedFrames.store (0, std::memory_order_relaxed);
        clockRate.store (sampleRate, std::memory_order_relaxed);
    }

    for (int i = 0; i < sampleCount;)
    {
        dispatchEvents (i, i == sampleCount - 1);
        const int end = nextDispatchSample (i, sampleCount);
        for (int from = i; from < end; from += SpanModulation::capacity)
            renderSpan (output, channelCount, from, std::min (end, from + SpanModulation::capacity));
        i = end;
    }
}

int MInstrument::nextDispatchSample (int sample, int sampleCount) const
{
    const int last = sampleCount - 1;
    if (sample >= last || nextEventIndex >= (int) blockEvents.size())
        return sampleCount;
    // Events are handled in queue order: the next one waits for its position even when a
    // later one is due earlier; the last sample handles all that remain.
    const auto position = (std::uint32_t) blockEvents[(size_t) nextEventIndex].position;
    return (int) std::min (position, (std::uint32_t) last);
}

void MInstrument::renderSpan (float* const* output, int channelCount, int from, int to)
{
    const int frames = to - from;
    span.frames = frames;
    span.lfoDepth = loadShared (settings.lfoDepth);
    span.lfoDestination = settings.lfoDestination;
    span.anyBendMoving = false;

    for (int k = 0; k < frames; ++k)
    {
        bendMoving = bendRatio != bendTarget;
        if (bendMoving)
            stepToward (bendRatio, bendTarget);

        if (expressionGain != expressionTarget)
            stepToward (expressionGain, expressionTarget);

        lfo.tick();

        if (settings.lfoDestination == 2)
        {
            const float swing = lfo.output * loadShared (settings.lfoDepth) * 0.5f;
            // A damaged depth leaves the expression where it is (NaN) or at full level (beyond
            // 0..1, where no valid depth takes it); a huge gain would outlast the LFO setting.
            if (! std::isnan (swing))
                expressionGain = std::min ((float) std::fabs ((double) swing + 0.5), 1.0f);
        }
        else if (settings.lfoDestination == 3)
        {
            const float pan = lfo.output * loadShared (settings.lfoDepth);
            storeShared (settings.pan, pan);
            panGainsFor (pan, panGainLeft, panGainRight);
        }

        span.bendMoving[k] = bendMoving;
        span.anyBendMoving = span.anyBendMoving || bendMoving;
        span.bendRatio[k] = bendRatio;
        span.lfoOutput[k] = lfo.output;
        span.expression[k] = expressionGain;
        span.panLeft[k] = panGainLeft;
        span.panRight[k] = panGainRight;
    }

    // Voice by voice in slot order from the zeroed output: each sample's sum keeps the
    // order of a sample-by-sample loop over the voices.
    const SpanOutput out { output, channelCount / 2, from, voiceLeft, voiceRight };
    renderingSpan = &span;
    for (size_t w = 0; w < playingSlots.size(); ++w)
    {
        for (auto bits = playingSlots[w]; bits != 0; bits &= bits - 1)
        {
            const auto index = w * 64 + (size_t) __builtin_ctzll (bits);
            voices[index]->renderSpan (span, out);
        }
    }
    renderingSpan = nullptr;

    float* const mainLeft = output[0] + from;
    float* const mainRight = output[1] + from;
    const int pairs = channelCount / 2;
    for (int k = 0; k < frames; ++k)
    {
        if (settings.filterType > 0)
        {
            mainLeft[k] = masterFilterLeft.process (mainLeft[k]);
            mainRight[k] = masterFilterRight.process (mainRight[k]);
        }

        effects.processSample (mainLeft[k], mainRight[k]);

        if (settings.clipOutput)
        {
            for (int p = 0; p < pairs; ++p)
            {
                clip (output[2 * p][from + k]);
                clip (output[2 * p + 1][from + k]);
            }
        }
    }

    renderedFrames.store (renderedFrames.load (std::memory_order_relaxed) + (std::uint64_t) frames, std::memory_order_relaxed);
}

void MInstrument::applySettings()
{
    // Host parameters may be writing fields meanwhile: work from one copy.
    InstrumentSettings current;
    copySharedRecord (&current, settings);

    applyMasterVolume (current.volumeDb);

    panGainsFor (current.pan, panGainLeft, panGainRight);

    lfo.setRate (current.lfoRate);
    lfo.setWaveform (current.lfoWaveform);

    if (current.filterType > 0)
    {
        // A damaged record's cutoff (NaN, far out of 0..1) must not reach the int conversion.
        const float amount = std::isnan (current.filterCutoff) ? 0.0f : std::clamp (current.filterCutoff, 0.0f, 1.0f);
        const int cutoff = (int) (amount * 19980.0f + 20.0f);
        designBiquad (masterFilterLeft, current.filterType - 1, cutoff, sampleRate, 1.0, 0.0);
        designBiquad (masterFilterRight, current.filterType - 1, cutoff, sampleRate, 1.0, 0.0);
    }

    applyEffectSettings();

    if (delegate != nullptr)
        delegate->settingsChanged();
}

void MInstrument::applyMasterVolume (float volumeDb)
{
    const float target = (float) std::pow (10.0, volumeDb / 20.0);
    // A damaged volume is silent when NaN; an infinite gain would turn silence into NaN.
    expressionTarget = target >= 1.0e-6f ? std::min (target, 1.0e10f) : 0.0f;
}

void MInstrument::applyMasterVolume()
{
    applyMasterVolume (loadShared (settings.volumeDb));
}

void MInstrument::applyEffectSettings()
{
    effects.tempo = tempo;
    effects.applyEffectSettings (settings);
}

bool MInstrument::prepareEffects (bool releaseSwitchedOff)
{
    return effects.prepareStages (settings, releaseSwitchedOff);
}

bool MInstrument::effectsNeedPreparation() const
{
    return effects.needsPreparation (settings);
}

void MInstrument::requestApplySettings()
{
    settingsStale.store (true, std::memory_order_release);
}

void MInstrument::requestZoneUpdate (MGroup& group)
{
    group.zonesStale.store (true, std::memory_order_relaxed);
    zonesStale.store (true, std::memory_order_release);
}

void MInstrument::applyRequestedUpdates()
{
    if (zonesStale.exchange (false, std::memory_order_acquire))
        for (auto* group : groups)
            if (group->zonesStale.exchange (false, std::memory_order_relaxed))
                group->updateZones();

    if (settingsStale.exchange (false, std::memory_order_acquire))
        applySettings();
}
