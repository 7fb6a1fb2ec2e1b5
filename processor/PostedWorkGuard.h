#pragma once

#include <functional>
#include <memory>
#include <mutex>

/** Work an object posts to the message thread runs only while the object lives. Hosts may
    destroy a plug-in on a thread of their own while the framework's message thread is running
    such work, where a weak reference checked before the work is no guard: close() waits for
    work that is running and turns away all that comes later. */
class PostedWorkGuard
{
public:
    /** Wraps work so that it runs only while the guard is open. [any thread] */
    std::function<void()> wrap (std::function<void()> work) const
    {
        return [state = state, work = std::move (work)]
        {
            const std::lock_guard<std::mutex> hold (state->lock);
            if (state->open)
                work();
        };
    }

    /** Waits for wrapped work that is running; none runs afterwards. Never call it from
        wrapped work. [any thread] */
    void close()
    {
        const std::lock_guard<std::mutex> hold (state->lock);
        state->open = false;
    }

private:
    struct State
    {
        std::mutex lock;
        bool open = true;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};
