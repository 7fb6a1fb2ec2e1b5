/*
 * Turns done and total counts into a 40-character bar on stderr. The estimate extends the average
 * speed since construction, so the object belongs at the start of the work. update() sets the
 * drawn flag that finish() needs before it clears the line; when the bar is disabled, both do
 * nothing.
 */
#include "tools/cli/ProgressBar.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace orvello::tools
{
namespace
{
std::string minutesAndSeconds (double seconds)
{
    // Rounds before splitting, so 59.6 seconds reads 1:00 and not 0:60.
    const auto whole = static_cast<long> (seconds + 0.5);
    char text[32];
    std::snprintf (text, sizeof (text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}
} // namespace

ProgressBar::ProgressBar (bool wanted)
    : enabled (wanted && ::isatty (::fileno (stderr)) == 1),
      started (std::chrono::steady_clock::now())
{
}

void ProgressBar::update (std::uint64_t done, std::uint64_t total)
{
    if (! enabled || total == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first call and the completing one skip the 100 ms limit, so a finished bar shows 100%.
    if (drawn && now - lastDrawn < std::chrono::milliseconds (100) && done < total)
        return;
    lastDrawn = now;
    drawn = true;
    const double fraction = done >= total ? 1.0 : static_cast<double> (done) / static_cast<double> (total);
    const double elapsed = std::chrono::duration<double> (now - started).count();
    // At 25% after 30 s: 30 * 0.75 / 0.25 = 90 s left.
    const double remaining = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
    constexpr int width = 40;
    const int filled = static_cast<int> (fraction * width);
    std::string bar (static_cast<std::size_t> (filled), '#');
    bar.append (static_cast<std::size_t> (width - filled), '.');
    std::fprintf (stderr, "\r[%s] %3d%%  elapsed %s  remaining %s ", bar.c_str(),
                  static_cast<int> (fraction * 100.0), minutesAndSeconds (elapsed).c_str(),
                  minutesAndSeconds (remaining).c_str());
    std::fflush (stderr);
}

void ProgressBar::finish()
{
    if (enabled && drawn)
    {
        std::fprintf (stderr, "\r%80s\r", "");
        std::fflush (stderr);
    }
}

} // namespace orvello::tools
