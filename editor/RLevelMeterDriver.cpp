#include "editor/RLevelMeterDriver.h"

#include "editor/RLevelMeter.h"

#include <algorithm>

RLevelMeterDriver* RLevelMeterDriver::instance = nullptr;

RLevelMeterDriver* RLevelMeterDriver::getInstance()
{
    if (instance == nullptr)
        instance = new RLevelMeterDriver();
    return instance;
}

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    if (instance == this)
        instance = nullptr;
}

void RLevelMeterDriver::addMeter (RLevelMeter* meter)
{
    const juce::ScopedLock scoped (lock);
    meters.push_back (meter);
    if (meters.size() == 1)
        startTimer (50);
}

void RLevelMeterDriver::removeMeter (RLevelMeter* meter)
{
    const juce::ScopedLock scoped (lock);
    meters.erase (std::remove (meters.begin(), meters.end(), meter), meters.end());
    if (meters.empty())
        stopTimer();
}

void RLevelMeterDriver::timerCallback()
{
    for (std::size_t i = 0;; ++i)
    {
        RLevelMeter* meter = nullptr;
        {
            const juce::ScopedLock scoped (lock);
            if (i >= meters.size())
                break;
            meter = meters[i];
        }
        meter->decayStep();
    }
}
