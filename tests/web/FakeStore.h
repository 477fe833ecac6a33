#pragma once
// An in-memory store for the web face's own tests: Shorten answers from a
// thread of its own, as the real writer does; failures can be switched on.

#include "store/LinkStore.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace KurzoWebTest {

class FakeStore final : public KurzoShare::LinkStore {
public:
    ~FakeStore() override
    {
        std::lock_guard guard(threadsLock_);
        for (auto &thread : threads_)
            thread.join();
    }

    std::atomic<bool> down{false};

    KurzoShare::StoreResult<std::optional<std::string>> Find(std::string_view Code) override
    {
        if (down)
            return KurzoShare::StoreError{"down", true};
        std::lock_guard guard(lock_);
        auto found = links_.find(std::string(Code));
        if (found == links_.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second.longLink);
    }

    void Shorten(std::string LongLink, std::optional<std::string> Alias, ShortenDone Done) override
    {
        std::lock_guard guard(threadsLock_);
        threads_.emplace_back([this, LongLink = std::move(LongLink), Alias = std::move(Alias), Done = std::move(Done)] {
            Done(ShortenSync(LongLink, Alias));
        });
    }

    KurzoShare::StoreResult<std::optional<KurzoShare::LinkInfo>> Info(std::string_view Code) override
    {
        if (down)
            return KurzoShare::StoreError{"down", true};
        std::lock_guard guard(lock_);
        auto found = links_.find(std::string(Code));
        if (found == links_.end())
            return std::optional<KurzoShare::LinkInfo>();
        return std::optional<KurzoShare::LinkInfo>(found->second);
    }

    using LinkStore::Remove;
    void Remove(std::string Code, RemoveDone Done) override
    {
        if (down)
            return Done(KurzoShare::StoreError{"down", true});
        std::lock_guard guard(lock_);
        Done(links_.erase(Code) > 0);
    }

    KurzoShare::StoreResult<std::monostate> AddVisits(const std::vector<std::pair<std::string, long long>> &Counts) override
    {
        if (down)
            return KurzoShare::StoreError{"down", true};
        std::lock_guard guard(lock_);
        for (const auto &[code, count] : Counts)
            if (auto found = links_.find(code); found != links_.end())
                found->second.visits += count;
        return std::monostate{};
    }

    KurzoShare::StoreResult<long long> Count() override
    {
        std::lock_guard guard(lock_);
        return static_cast<long long>(links_.size());
    }
    KurzoShare::StoreResult<KurzoShare::ImportCounts> Import(const std::vector<KurzoShare::StoredLink> &) override
    {
        return KurzoShare::StoreError{"the web face never imports"};
    }
    bool Healthy() const override { return !down; }
    std::string Describe() const override { return "fake"; }

private:
    KurzoShare::ShortenResult ShortenSync(const std::string &LongLink, const std::optional<std::string> &Alias)
    {
        if (down)
            return KurzoShare::StoreError{"down", true};
        std::lock_guard guard(lock_);
        for (const auto &[code, info] : links_)
            if (info.longLink == LongLink && (!Alias || *Alias == code))
                return KurzoShare::Shortened{code, false, info.createdAt};
        std::string code = Alias ? *Alias : "Rnd" + std::to_string(++made_) + "xyz";
        if (links_.count(code))
            return KurzoShare::AliasTaken{};
        links_[code] = KurzoShare::LinkInfo{code, LongLink, 1765851600 + made_, 0};
        return KurzoShare::Shortened{code, true, links_[code].createdAt};
    }

    std::mutex lock_;
    std::map<std::string, KurzoShare::LinkInfo> links_;
    int made_ = 0;
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
};

} // namespace KurzoWebTest
