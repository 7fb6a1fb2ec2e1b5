#pragma once

// JUCE's VST 2 hosting does not fit the free VST 2 headers: a host of our own, with the few
// calls a host makes for parameters and state. Kept apart from JUCE, whose headers declare
// the same names.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct _fstEffect;

class Vst2Instance
{
public:
    /** Loads the module (it stays loaded) and opens an instance at 44.1 kHz, 512 frames. */
    explicit Vst2Instance (const char* modulePath);
    ~Vst2Instance();

    Vst2Instance (const Vst2Instance&) = delete;
    Vst2Instance& operator= (const Vst2Instance&) = delete;

    bool isOpen() const { return effect != nullptr; }
    int parameterCount() const;
    float parameter (int index) const;
    void setParameter (int index, float value);

    /** The parameter's name as effGetParamName gives it (hosts pass room for 64 bytes). */
    std::string parameterName (int index);

    int outputCount() const;
    /** The output's label as effGetOutputProperties gives it; empty when it gives none. */
    std::string outputLabel (int index);

    void setProgram (int index);

    /** What a host's main loop calls while an editor is open. */
    void idle();

    /** The threads the plug-in called audioMasterAutomate, UpdateDisplay, IOChanged, BeginEdit
        and EndEdit from, oldest first. [any thread] */
    std::vector<std::thread::id> notificationThreads() const;

    /** How often the plug-in called audioMasterUpdateDisplay (42). [any thread] */
    int displayUpdateCount() const;

    /** effGetProgram. */
    int currentProgram();

    /** The plug-in's state chunk (empty when it gives none). */
    std::vector<std::uint8_t> state();
    void restore (const std::vector<std::uint8_t>& chunk);

private:
    std::intptr_t call (int opcode, int index = 0, std::intptr_t value = 0, void* pointer = nullptr, float option = 0.0f);

    _fstEffect* effect = nullptr;
};
