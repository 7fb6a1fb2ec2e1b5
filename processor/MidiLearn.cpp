/*
 * Keeps one slot per controller holding the parameter it moves, or none, and passes news between
 * threads through atomics. learn() leaves a parameter waiting, and controllerArrived() takes it
 * out and binds it. In the other direction markMoved() raises a flag per parameter and then a
 * summary flag, which the timer collects to call onMoved.
 */
#include "processor/MidiLearn.h"

MidiLearn::MidiLearn (int count, std::function<void (int)> movedCallback)
    : parameterCount (count), onMoved (std::move (movedCallback)), moved (new std::atomic<bool>[(std::size_t) std::max (count, 1)])
{
    for (auto& parameter : parameters)
        parameter.store (none);
    for (int i = 0; i < std::max (count, 1); ++i)
        moved[(std::size_t) i].store (false);
}

// Stopped here because the base class would stop the timer only after the members timerCallback()
// uses are gone.
MidiLearn::~MidiLearn() { stopTimer(); }

void MidiLearn::startReporting()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (30);
}

void MidiLearn::learn (int parameter)
{
    learning.store (parameter >= 0 && parameter < parameterCount ? parameter : none);
}

int MidiLearn::controllerOf (int parameter) const
{
    if (parameter < 0)
        return none;
    for (int controller = 0; controller < controllerCount; ++controller)
        if (parameters[(std::size_t) controller].load() == parameter)
            return controller;
    return none;
}

int MidiLearn::parameterOf (int controller) const
{
    return controller >= 0 && controller < controllerCount ? parameters[(std::size_t) controller].load() : none;
}

void MidiLearn::bind (int controller, int parameter)
{
    if (controller < 0 || controller >= controllerCount || parameter < 0 || parameter >= parameterCount)
        return;
    // Frees the parameter's earlier controller first. The slot's own earlier parameter is simply
    // overwritten: if controller 7 moves 3, bind (7, 5) leaves 3 without a controller.
    forget (parameter);
    parameters[(std::size_t) controller].store (parameter);
}

void MidiLearn::forget (int parameter)
{
    for (auto& bound : parameters)
    {
        // Set afresh for each slot, since a failed exchange overwrites it with the slot's value.
        auto expected = (std::int32_t) parameter;
        bound.compare_exchange_strong (expected, none);
    }
}

void MidiLearn::clear()
{
    learning.store (none);
    for (auto& bound : parameters)
        bound.store (none);
}

bool MidiLearn::isEmpty() const
{
    for (const auto& bound : parameters)
        if (bound.load() != none)
            return false;
    return true;
}

int MidiLearn::controllerArrived (int controller)
{
    if (controller < 0 || controller >= controllerCount)
        return none;
    // The plain load spares most events the exchange; the exchange decides, so one learn() binds
    // one controller.
    if (learning.load (std::memory_order_relaxed) != none)
        if (const int parameter = learning.exchange (none); parameter != none)
            bind (controller, parameter);
    return parameters[(std::size_t) controller].load (std::memory_order_relaxed);
}

void MidiLearn::markMoved (int parameter)
{
    if (parameter < 0 || parameter >= parameterCount)
        return;
    moved[(std::size_t) parameter].store (true, std::memory_order_relaxed);
    anyMoved.store (true, std::memory_order_release);
}

void MidiLearn::timerCallback()
{
    // Cleared before the scan, so a move marked meanwhile raises it again for the next tick.
    if (! anyMoved.exchange (false, std::memory_order_acquire))
        return;
    for (int parameter = 0; parameter < parameterCount; ++parameter)
        if (moved[(std::size_t) parameter].exchange (false, std::memory_order_relaxed) && onMoved)
            onMoved (parameter);
}
