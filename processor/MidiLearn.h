#pragma once

// MIDI controllers learned for host parameters: which parameter (by its index among the
// processor's parameters) each of the 128 controllers moves. The editor asks to learn a
// parameter; the next controller to arrive is bound to it. Bindings are single atomics,
// so the audio thread reads and binds them without locking or allocating.

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class MidiLearn : private juce::Timer
{
public:
    static constexpr int controllerCount = 128;
    static constexpr int none = -1;

    /** parameterCount bounds the targets; onMoved is called on the message thread for
        each parameter a controller moved since the last call. */
    MidiLearn (int parameterCount, std::function<void (int parameter)> onMoved);
    ~MidiLearn() override;

    /** Reports moves every 30 ms from now; nothing without a message manager. [message thread] */
    void startReporting();

    /** The next controller to arrive moves parameter; none stops learning. [any thread] */
    void learn (int parameter);
    int learningParameter() const { return learning.load(); }

    /** The controller bound to parameter, or none. [any thread] */
    int controllerOf (int parameter) const;
    /** The parameter controller moves, or none. [any thread] */
    int parameterOf (int controller) const;

    /** controller moves parameter from now on; whatever controller moved it before is
        unbound. Out-of-range values are ignored. [any thread] */
    void bind (int controller, int parameter);
    /** parameter is moved by no controller. [any thread] */
    void forget (int parameter);
    /** No controller is bound and none is being learned. [any thread] */
    void clear();
    bool isEmpty() const;

    /** A controller arrived: bound to the parameter being learned, if any. Returns the
        parameter it moves, or none. [audio thread] */
    int controllerArrived (int controller);

    /** Leaves word that a controller moved parameter. [audio thread] */
    void markMoved (int parameter);

private:
    const int parameterCount;
    std::function<void (int)> onMoved;
    std::array<std::atomic<std::int32_t>, controllerCount> parameters;
    std::atomic<std::int32_t> learning { none };
    std::unique_ptr<std::atomic<bool>[]> moved;
    std::atomic<bool> anyMoved { false };

    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (MidiLearn)
};
