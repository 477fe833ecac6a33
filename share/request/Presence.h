#pragma once
// Answers that come back on the store's threads may arrive after the routes'
// owner is gone: the store answers what it still holds as it closes, after
// the service has stopped. They reach the owner only through a ticket of its
// Presence, which says whether it is still there and keeps it there while they run.

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace KurzoShare {

class Presence {
    struct State {
        std::shared_mutex mutex;
        bool here = true;
    };

public:
    using Ticket = std::shared_ptr<State>;

    Presence() : state_(std::make_shared<State>()) {}
    // Waits for the runs under way; every later one takes its Gone branch.
    ~Presence()
    {
        std::unique_lock lock(state_->mutex);
        state_->here = false;
    }
    Presence(const Presence &) = delete;
    Presence &operator=(const Presence &) = delete;

    Ticket Take() const { return state_; }

    // Here while the owner stays (and it stays till Here returns), else Gone.
    template <class HereFn, class GoneFn>
    static void Run(const Ticket &Owner, HereFn &&Here, GoneFn &&Gone)
    {
        std::shared_lock lock(Owner->mutex);
        if (Owner->here)
            Here();
        else
            Gone();
    }

private:
    Ticket state_;
};

} // namespace KurzoShare
