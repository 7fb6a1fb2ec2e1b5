#pragma once

// What the process-wide streaming thread asks of each engine it serves.
class QDXThreadClient
{
public:
    /** Serves the engine's pending refills. [streaming thread] */
    virtual void doThreadWork() = 0;

    virtual ~QDXThreadClient() = default;
};
