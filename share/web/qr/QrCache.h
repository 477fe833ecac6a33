#pragma once
// The rendered QR codes of short links, kept: a code's short link never
// changes, so neither does its image, and rendering one costs ten redirects.
// Bounded in bytes; the least recently used images go first.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace KurzoShare::Web {

enum class QrKind : unsigned char { Svg, Png };

class QrCache {
public:
    using Image = std::shared_ptr<const std::string>;
    using Render = std::function<std::optional<std::string>()>;

    explicit QrCache(std::size_t MaxBytes = std::size_t{16} << 20);

    // Key's image of Kind: the kept one, or Draw's (kept when it fits);
    // nothing when Draw fails. Drawing happens outside the lock.
    std::optional<Image> Get(std::string_view Key, QrKind Kind, const Render &Draw);

    std::size_t Bytes() const;
    std::size_t Renders() const;  // how many times Draw was called

private:
    struct Entry {
        std::string key;
        Image image;
    };
    using Order = std::list<Entry>;  // least recently used first

    std::size_t maxBytes_;
    mutable std::mutex lock_;
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> index_;  // keys point into order_
    std::size_t bytes_ = 0;
    std::size_t renders_ = 0;
};

} // namespace KurzoShare::Web
