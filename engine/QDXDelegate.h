#pragma once

#include <string>

// The engine's callbacks into its owner (the processor). Every call may come
// from the thread the engine is working on; implementations hand the work to the
// message thread as needed.
class QDXDelegate
{
public:
    /** Progress of an instrument read (fraction 0..1, the group name and the
        sample path being read). True to continue; false cancels the read. [loader thread] */
    virtual bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) = 0;

    /** A group joined or left the active set. [audio thread] [loader thread] [message thread] */
    virtual void groupsChanged() = 0;

    /** A sample file named by the instrument is missing: write the path of the
        file found into answer, zero-terminated, or an empty string when none. [loader thread] */
    virtual void locateSampleFolder (const std::string& missingPath, char (&answer)[512]) = 0;

    /** applySettings finished. [any thread] */
    virtual void settingsChanged() = 0;

protected:
    ~QDXDelegate() = default;
};
