/*
 * Holds a sample array and its length under one owner, which frees it on destruction. Resizing and
 * clearing both leave zeros, so a fresh buffer can be used as silence, while swapping exchanges
 * contents without copying samples or allocating.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace fftconvolver
{

/** An owned, zero-initialised array of samples. Allocates only in resize(). */
template <typename T>
class Buffer
{
public:
    Buffer() = default;
    explicit Buffer (size_t count) { resize (count); }
    virtual ~Buffer() = default;

    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    /** Reallocates only when the count changes (0 frees); always leaves n zeros. */
    void resize (size_t n)
    {
        // An unchanged count keeps the same array, so pointers from get() stay valid; any other
        // count leaves them dangling.
        if (n != count)
        {
            data.reset (n > 0 ? new T[n] : nullptr);
            count = n;
        }

        setZero();
    }

    void setZero()
    {
        for (size_t i = 0; i < count; ++i)
            data[i] = T();
    }

    size_t size() const noexcept { return count; }
    bool isEmpty() const noexcept { return count == 0; }

    T* get() noexcept { return data.get(); }
    const T* get() const noexcept { return data.get(); }

    // No bounds check: i must be below count.
    T& operator[] (size_t i) noexcept { return data[i]; }
    const T& operator[] (size_t i) const noexcept { return data[i]; }

    void swap (Buffer& other) noexcept
    {
        data.swap (other.data);
        std::swap (count, other.count);
    }

private:
    std::unique_ptr<T[]> data;
    size_t count = 0;
};

} // namespace fftconvolver
