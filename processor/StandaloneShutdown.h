#pragma once

#include <memory>

// The standalone app's way out on SIGINT and SIGTERM and when its X server goes away (Ctrl-C
// in a terminal reaches an X server started there too): the application quits the way closing
// its window does, on the message thread, rather than the process ending with JUCE's objects
// alive. Made and destroyed on the message thread; one at a time.
class StandaloneShutdown
{
public:
    /** [message thread] Watches the signals until destroyed, and the X connection from the next
        message on, for the rest of the process; nullptr when the signals cannot be watched (they
        keep their earlier handling). */
    static std::unique_ptr<StandaloneShutdown> install();

    ~StandaloneShutdown();

    StandaloneShutdown (const StandaloneShutdown&) = delete;
    StandaloneShutdown& operator= (const StandaloneShutdown&) = delete;

private:
    StandaloneShutdown (int readEnd, int writeEnd);

    int readEnd, writeEnd;
};
