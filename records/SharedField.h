#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

// Fields of the stored records (settings, group records) that one thread changes while
// another reads them: the audio thread's MIDI controllers, LFO pan and group switching
// while a host saves its state, and host parameters written on the host's threads while
// the audio thread derives its gains and coefficients from them. Whole 32-bit values
// through relaxed atomics: a reader sees the old or the new value of each field, and the
// access is well-defined.

template <typename T>
inline void storeShared (T& field, T value)
{
    static_assert (sizeof (T) == 4 && std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T> (field).store (value, std::memory_order_relaxed);
}

template <typename T>
inline T loadShared (const T& field)
{
    static_assert (sizeof (T) == 4 && std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T> (const_cast<T&> (field)).load (std::memory_order_relaxed);
}

/** Copies a record of 4-byte fields word by word, each with a relaxed load. */
template <typename Record>
inline void copySharedRecord (void* destination, const Record& record)
{
    static_assert (sizeof (Record) % 4 == 0 && alignof (Record) >= 4);
    auto* words = reinterpret_cast<std::uint32_t*> (const_cast<Record*> (&record));
    auto* out = static_cast<unsigned char*> (destination);
    for (std::size_t i = 0; i < sizeof (Record) / 4; ++i)
    {
        const auto word = std::atomic_ref<std::uint32_t> (words[i]).load (std::memory_order_relaxed);
        std::memcpy (out + 4 * i, &word, 4);
    }
}
