/*
 * Reads the steady clock as fractional milliseconds, so only differences between readings carry
 * meaning.
 */
#include "platform/Clock.h"

#include <chrono>

namespace orvello::platform
{

double millisecondCounter()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli> (now).count();
}

} // namespace orvello::platform
