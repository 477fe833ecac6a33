#pragma once
// The short links on disk: one SQLite file in WAL mode, every write committed
// before its caller goes on. Safe to use from many threads at once; each
// thread borrows its own connection from a small pool.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace KurzoShare {

struct StoreError {
    std::string message;
};

template <class T>
using StoreResult = std::variant<T, StoreError>;

struct Shortened {
    std::string code;
    bool created = false;  // false when the long link already had a code
};

class LinkStore {
public:
    using CodeSource = std::function<std::optional<std::string>()>;

    // Opens or creates the file (and its folder). Codes come from NewShortCode
    // unless a source is given.
    static StoreResult<std::unique_ptr<LinkStore>> Open(const std::filesystem::path &File,
                                                        CodeSource Codes = {});
    ~LinkStore();
    LinkStore(const LinkStore &) = delete;
    LinkStore &operator=(const LinkStore &) = delete;

    // The code of the long link, made and committed when it has none yet.
    StoreResult<Shortened> Shorten(std::string_view LongLink);
    // The long link of a code, or nothing when the code is unknown.
    StoreResult<std::optional<std::string>> Find(std::string_view Code);
    StoreResult<long long> Count();

    const std::filesystem::path &File() const { return file_; }

    struct Connection;

private:
    LinkStore(std::filesystem::path File, CodeSource Codes);

    class Lease;
    StoreResult<std::unique_ptr<Connection>> Connect() const;
    StoreResult<Lease> Borrow();
    void GiveBack(std::unique_ptr<Connection> Conn);

    std::filesystem::path file_;
    CodeSource codes_;
    std::mutex poolLock_;
    std::mutex writeLock_;
    // Codes never change once stored, so a found one is kept here for the
    // redirects that follow; bounded, emptied when full.
    static constexpr std::size_t MaxCachedCodes = 65536;
    std::shared_mutex cacheLock_;
    std::unordered_map<std::string, std::string> cache_;
    void Remember(const std::string &Code, std::string_view LongLink);
    std::vector<std::unique_ptr<Connection>> idle_;
};

} // namespace KurzoShare
