/*
 * Drives one VST 2 plug-in instance the way a host does, by sending opcodes to the effect's
 * dispatcher and calling its parameter functions directly. Opening loads the module, asks its
 * entry point for an effect, sets rate and block size and switches it on; the destructor switches
 * it off and closes it. What the plug-in calls back lands in one free function shared by all
 * instances, which logs the calling thread in a list under a mutex; the notification queries
 * filter that list by effect. The other calls need an open instance, because they use the effect
 * pointer unchecked.
 */
#include "tests/host/Vst2Host.h"

#include <pluginterfaces/fst/fst.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace
{
// fst gives the display update no number of its own; hosts know it as 42.
constexpr int updateDisplayOpcode = 42;

struct Notification
{
    const AEffect* from;
    int opcode;
    std::thread::id thread;
};
std::mutex notificationLock;
std::vector<Notification> notifications;

t_fstPtrInt hostCallback (AEffect* effect, int opcode, int, t_fstPtrInt, void*, float)
{
    // What a host takes on its own thread alone.
    if (opcode == audioMasterAutomate || opcode == updateDisplayOpcode || opcode == audioMasterUpdateDisplay
        || opcode == audioMasterIOChanged || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit)
    {
        const std::lock_guard<std::mutex> lock (notificationLock);
        notifications.push_back ({ effect, opcode, std::this_thread::get_id() });
    }
    // 2400 stands for VST 2.4. The entry point may ask for it before it returns an effect, and a
    // plug-in may decline a host that answers 0.
    return opcode == audioMasterVersion ? 2400 : 0;
}
} // namespace

Vst2Instance::Vst2Instance (const char* modulePath)
{
    // The module stays loaded: its message thread is shared by every instance of the process.
    void* module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return;
    using Entry = AEffect* (*) (audioMasterCallback);
    const auto entry = reinterpret_cast<Entry> (dlsym (module, "VSTPluginMain"));
    effect = entry != nullptr ? entry (&hostCallback) : nullptr;
    if (effect == nullptr)
        return;
    call (effOpen);
    // Rate and block size go in while the effect is still switched off, so that it can prepare for
    // them when effMainsChanged turns it on.
    call (effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call (effSetBlockSize, 0, 512);
    call (effMainsChanged, 0, 1);
}

Vst2Instance::~Vst2Instance()
{
    if (effect == nullptr)
        return;
    call (effMainsChanged, 0, 0);
    call (effClose);
    // Locked only after effClose: a notification sent while closing takes the same non-recursive
    // mutex in hostCallback. The entries go because a later effect may get this address and would
    // inherit them.
    const std::lock_guard<std::mutex> lock (notificationLock);
    std::erase_if (notifications, [this] (const auto& entry) { return entry.from == effect; });
}

std::vector<std::thread::id> Vst2Instance::notificationThreads() const
{
    const std::lock_guard<std::mutex> lock (notificationLock);
    std::vector<std::thread::id> threads;
    for (const auto& entry : notifications)
        if (entry.from == effect)
            threads.push_back (entry.thread);
    return threads;
}

int Vst2Instance::displayUpdateCount() const
{
    const std::lock_guard<std::mutex> lock (notificationLock);
    // Of the opcodes hostCallback records, only number 42 counts here.
    return (int) std::count_if (notifications.begin(), notifications.end(), [this] (const auto& entry)
                                { return entry.from == effect && entry.opcode == updateDisplayOpcode; });
}

int Vst2Instance::currentProgram()
{
    return (int) call (effGetProgram);
}

void Vst2Instance::setProgram (int index)
{
    call (effSetProgram, 0, index);
}

void Vst2Instance::idle()
{
    call (effEditIdle);
}

std::intptr_t Vst2Instance::call (int opcode, int index, std::intptr_t value, void* pointer, float option)
{
    return effect->dispatcher (effect, opcode, index, value, pointer, option);
}

int Vst2Instance::parameterCount() const
{
    return effect->numParams;
}

float Vst2Instance::parameter (int index) const
{
    return effect->getParameter (effect, index);
}

void Vst2Instance::setParameter (int index, float value)
{
    effect->setParameter (effect, index, value);
}

int Vst2Instance::outputCount() const
{
    return effect->numOutputs;
}

std::string Vst2Instance::outputLabel (int index)
{
    // Hosts pass the reserved bytes that follow the short label (fst leaves them out); plug-ins
    // may write a short label's terminating zero into them.
    struct
    {
        t_fstPinProperties properties;
        char reserved[48];
    } pin {};
    if (call (effGetOutputProperties, index, 0, &pin) == 0)
        return {};
    // A label that fills its field may come without a terminating zero.
    pin.properties.label[sizeof (pin.properties.label) - 1] = '\0';
    return pin.properties.label;
}

std::string Vst2Instance::parameterName (int index)
{
    char name[64] {};
    call (effGetParamName, index, 0, name);
    name[sizeof (name) - 1] = '\0';
    return name;
}

std::vector<std::uint8_t> Vst2Instance::state()
{
    void* data = nullptr;
    const auto size = call (effGetChunk, 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};
    // The chunk's memory stays the plug-in's, so the bytes are copied out at once.
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    return { bytes, bytes + size };
}

void Vst2Instance::restore (const std::vector<std::uint8_t>& chunk)
{
    call (effSetChunk, 0, (std::intptr_t) chunk.size(), const_cast<std::uint8_t*> (chunk.data()));
}
