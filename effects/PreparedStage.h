#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

/** The buffers of one effect stage, built and freed off the audio thread. The audio thread
    takes them once per block with acquire(); until they are provided it gets null and leaves
    the stage out. Withdrawn buffers are freed by a later preparer call once the audio thread
    no longer holds them (a hazard pointer: acquire publishes what it is about to use and
    checks it is still current). Preparers are serialised by the owner. */
template <typename Buffers>
class PreparedStage
{
public:
    PreparedStage() = default;
    ~PreparedStage()
    {
        delete published.load();
        for (auto* buffers : retired)
            delete buffers;
    }

    PreparedStage (const PreparedStage&) = delete;
    PreparedStage& operator= (const PreparedStage&) = delete;

    /** The buffers for this block, or null. Loops only while a preparer swaps them
        meanwhile; never waits for one. [audio thread] */
    Buffers* acquire() noexcept
    {
        Buffers* current = published.load();
        for (;;)
        {
            inUse.store (current);
            Buffers* const again = published.load();
            if (again == current)
                return current;
            current = again;
        }
    }

    /** The buffers now provided, for set-up work while no audio runs. [message thread] or [loader thread] */
    Buffers* provided() const noexcept { return published.load(); }

    /** [message thread] or [loader thread] */
    void provide (std::unique_ptr<Buffers> buffers)
    {
        retire (published.exchange (buffers.release()));
    }

    /** [message thread] or [loader thread] */
    void withdraw() { retire (published.exchange (nullptr)); }

    /** Frees the withdrawn buffers the audio thread has let go of. [message thread] or [loader thread] */
    void freeReleased()
    {
        std::erase_if (retired, [this] (Buffers* buffers) {
            if (inUse.load() == buffers)
                return false;
            delete buffers;
            return true;
        });
        retiredCount.store (retired.size());
    }

    /** Withdrawn buffers not freed yet. [any thread] */
    size_t waitingToBeFreed() const noexcept { return retiredCount.load(); }

private:
    void retire (Buffers* buffers)
    {
        if (buffers == nullptr)
            return;
        retired.push_back (buffers);
        retiredCount.store (retired.size());
    }

    std::atomic<Buffers*> published { nullptr };
    std::atomic<Buffers*> inUse { nullptr };
    std::vector<Buffers*> retired;
    std::atomic<size_t> retiredCount { 0 };
};
