/*
 * Steps all registered meters from one timer that runs only while there are any. The list holds
 * plain pointers, so a meter has to be removed before it dies.
 */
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
    // Without this, a later getInstance would return the deleted object instead of making a new
    // one.
    if (instance == this)
        instance = nullptr;
}

void RLevelMeterDriver::addMeter (RLevelMeter* meter)
{
    meters.push_back (meter);
    if (meters.size() == 1)
        startTimer (50);
}

void RLevelMeterDriver::removeMeter (RLevelMeter* meter)
{
    meters.erase (std::remove (meters.begin(), meters.end(), meter), meters.end());
    if (meters.empty())
        stopTimer();
}

void RLevelMeterDriver::timerCallback()
{
    // A decay step must not add or remove meters, as that would invalidate this loop.
    for (auto* meter : meters)
        meter->decayStep();
}
