#pragma once

#include <chrono>
#include <cstdint>

namespace orvello::tools
{

/** A one-line progress bar with elapsed and estimated remaining time, drawn on stderr only when
    stderr is a terminal. */
class ProgressBar
{
public:
    explicit ProgressBar (bool wanted);

    /** Redraws at most ten times a second. */
    void update (std::uint64_t done, std::uint64_t total);

    /** Clears the bar's line. */
    void finish();

private:
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point started, lastDrawn;
};

} // namespace orvello::tools
