#pragma once

namespace orvello::platform
{

/** Milliseconds on a monotonic clock with an arbitrary origin; never goes back. [any thread] */
double millisecondCounter();

} // namespace orvello::platform
