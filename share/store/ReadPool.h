#pragma once
// A bounded set of read connections, opened when first needed and handed to
// one caller at a time. Past the bound a caller waits, for a bounded time, for
// one to come back; a connection found broken is dropped, not given back.

#include "store/LinkStore.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace KurzoShare {

template <class Conn>
class ReadPool {
public:
    using Opener = std::function<StoreResult<std::unique_ptr<Conn>>()>;

    ReadPool(std::size_t Max, Opener Open) : max_(Max ? Max : 1), open_(std::move(Open)) {}

    class Lease {
    public:
        Lease(ReadPool *Pool, std::unique_ptr<Conn> C) : pool_(Pool), conn_(std::move(C)) {}
        Lease(Lease &&Other) noexcept = default;
        Lease &operator=(Lease &&) = delete;
        ~Lease()
        {
            if (pool_)
                pool_->GiveBack(std::move(conn_));
        }
        Conn &operator*() const { return *conn_; }
        Conn *operator->() const { return conn_.get(); }
        // The connection is no good: close it instead of giving it back.
        void Discard() { conn_.reset(); }

    private:
        struct NoPool {
            void operator()(ReadPool *) const {}
        };
        std::unique_ptr<ReadPool, NoPool> pool_; // moved-from leases give nothing back
        std::unique_ptr<Conn> conn_;
    };

    StoreResult<Lease> Borrow(std::chrono::milliseconds Wait)
    {
        std::unique_lock lock(mutex_);
        if (!free_.wait_for(lock, Wait, [this] { return !idle_.empty() || count_ < max_; }))
            return StoreError{"every read connection is busy", true};
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(conn));
        }
        ++count_;
        lock.unlock();
        auto opened = open_();
        if (auto *error = std::get_if<StoreError>(&opened)) {
            Returned(nullptr);
            return *error;
        }
        return Lease(this, std::move(std::get<std::unique_ptr<Conn>>(opened)));
    }

private:
    void GiveBack(std::unique_ptr<Conn> C) { Returned(std::move(C)); }
    void Returned(std::unique_ptr<Conn> C)
    {
        {
            std::lock_guard lock(mutex_);
            if (C)
                idle_.push_back(std::move(C));
            else
                --count_;
        }
        free_.notify_one();
    }

    const std::size_t max_;
    Opener open_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<Conn>> idle_;
    std::size_t count_ = 0; // open or being opened
};

} // namespace KurzoShare
