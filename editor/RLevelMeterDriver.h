#pragma once

#include <juce_events/juce_events.h>

#include <vector>

class RLevelMeter;

// One 50 ms timer that decays every meter of the process. [message thread]
class RLevelMeterDriver : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    static RLevelMeterDriver* getInstance();

    /** The first meter starts the timer. */
    void addMeter (RLevelMeter* meter);
    /** Removing the last meter stops the timer. */
    void removeMeter (RLevelMeter* meter);

    /** One decay step of every meter. */
    void timerCallback() override;

    ~RLevelMeterDriver() override;

private:
    RLevelMeterDriver() = default;

    std::vector<RLevelMeter*> meters;
    static RLevelMeterDriver* instance;

    JUCE_DECLARE_NON_COPYABLE (RLevelMeterDriver)
};
