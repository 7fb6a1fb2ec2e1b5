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
        // Nothing dispatches this block: the events wait in the queue for the next one.
        if (hostEventCount > 0)
            queueEvents (hostEvents, hostEventCount);
        return;
    }

    hostBlockEvents = hostEvents;
    hostBlockEventCount = std::max (hostEventCount, 0);
    applyRequestedUpdates();

    if (sampleRate > 0.0f && sampleRate != clockRate.load (std::memory_order_relaxed))
    {
        clockOrigin.store (currentTime(), std::memory_order_relaxed);
        renderedFrames.store (0, std::memory_order_relaxed);
        clockRate.store (sampleRate, std::memory_order_relaxed);
    }

    float* const mainLeft = output[0];
    float* const mainRight = output[1];
    const int pairs = channelCount / 2;
    const bool hasAuxBuses = channelCount >= 4;

    for (int i = 0; i < sampleCount; ++i)
    {
        dispatchEvents (i, i == sampleCount - 1);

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

        // Summed in registers, in voice order from the zeroed output: the same sums
        // as adding into the buffer, without a store per voice.
        const float gain = expressionGain, leftGain = panGainLeft, rightGain = panGainRight;
        float sumLeft = mainLeft[i], sumRight = mainRight[i];

        for (auto* voice : voices)
        {
            float left, right;
            if (! voice->renderSample (left, right))
                continue;

            left = left * gain * leftGain;
            right = right * gain * rightGain;
            sumLeft += left;
            sumRight += right;

            if (hasAuxBuses)
            {
                const auto* group = voice->zone->group;
                const int bus = group != nullptr ? group->outputBus : 0;
                // Compared with the pair count: a damaged record's bus would overflow 2 * bus.
                if (bus >= 1 && bus < pairs)
                {
                    output[2 * bus][i] += left;
                    output[2 * bus + 1][i] += right;
                }
            }
        }

        mainLeft[i] = sumLeft;
        mainRight[i] = sumRight;

        if (settings.filterType > 0)
        {
            mainLeft[i] = masterFilterLeft.process (mainLeft[i]);
            mainRight[i] = masterFilterRight.process (mainRight[i]);
        }

        effects.processSample (mainLeft[i], mainRight[i]);

        if (settings.clipOutput)
        {
            for (int p = 0; p < pairs; ++p)
            {
                clip (output[2 * p][i]);
                clip (output[2 * p + 1][i]);
            }
        }

        renderedFrames.store (renderedFrames.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

void MInstrument::applySettings()
{
    // Host parameters may be writing fields meanwhile: work from one copy.
    InstrumentSettings current;
    copySharedRecord (&current, settings);

    const float target = (float) std::pow (10.0, current.volumeDb / 20.0);
    // A damaged volume is silent when NaN; an infinite gain would turn silence into NaN.
    expressionTarget = target >= 1.0e-6f ? std::min (target, 1.0e10f) : 0.0f;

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

void MInstrument::applyEffectSettings()
{
    effects.tempo = tempo;
    effects.tempoDenominator = tempoDenominator;
    effects.applyEffectSettings (settings);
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
