#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace tabulo {

// How a front end asks a run to stop after its current worksheet. Copies share one
// request. A front end with a stop of its own (a window's Stop button, a signal, a pool
// abandoning its jobs) gives it as a test and, where the request is one-shot, what to do
// once the run has obeyed it.
class StopToken {
public:
    StopToken() : state_(std::make_shared<State>()) {}
    explicit StopToken(std::function<bool()> requested, std::function<void()> obeyed = {})
        : state_(std::make_shared<State>())
    {
        state_->requested = std::move(requested);
        state_->obeyed = std::move(obeyed);
    }

    // Safe from any thread.
    void request() { state_->flag.store(true); }
    bool requested() const { return state_->flag.load() || (state_->requested && state_->requested()); }
    // The run has stopped for it: a request made through request() is used up.
    void obeyed()
    {
        state_->flag.store(false);
        if (state_->obeyed)
            state_->obeyed();
    }

private:
    struct State {
        std::atomic<bool> flag{false};
        std::function<bool()> requested;
        std::function<void()> obeyed;
    };
    std::shared_ptr<State> state_;
};

} // namespace tabulo
