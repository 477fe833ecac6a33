/*
 * Keeps rendered images in an LRU cache bounded by bytes: a list ordered from least to most
 * recently used, and a map from key to list position. The map's string_view keys point into the
 * list entries' strings, so an entry must leave the map before its list node is freed.
 */
#include "web/qr/QrCache.h"

namespace KurzoShare::Web {

QrCache::QrCache(std::size_t MaxBytes) : maxBytes_(MaxBytes) {}

std::optional<QrCache::Image> QrCache::Get(std::string_view Key, QrKind Kind, const Render &Draw)
{
    std::string key(Key);
    // The kind's suffix keeps one link's SVG and PNG apart.
    key += Kind == QrKind::Png ? ".png" : ".svg";
    {
        std::lock_guard guard(lock_);
        if (const auto found = index_.find(key); found != index_.end()) {
            order_.splice(order_.end(), order_, found->second);
            return found->second->image;
        }
        ++renders_;
    }
    auto drawn = Draw();
    if (!drawn)
        return std::nullopt;
    Image image = std::make_shared<const std::string>(std::move(*drawn));
    const std::size_t size = image->size() + key.size();
    // An image larger than the whole budget is returned but never kept.
    if (size > maxBytes_)
        return image;
    std::lock_guard guard(lock_);
    // Another request may have drawn the same image meanwhile.
    if (const auto found = index_.find(key); found != index_.end())
        return found->second->image;
    while (!order_.empty() && bytes_ + size > maxBytes_) {
        bytes_ -= order_.front().image->size() + order_.front().key.size();
        index_.erase(order_.front().key);
        order_.pop_front();
    }
    order_.push_back(Entry{std::move(key), image});
    index_.emplace(order_.back().key, std::prev(order_.end()));
    bytes_ += size;
    return image;
}

std::size_t QrCache::Bytes() const
{
    std::lock_guard guard(lock_);
    return bytes_;
}

std::size_t QrCache::Renders() const
{
    std::lock_guard guard(lock_);
    return renders_;
}

} // namespace KurzoShare::Web
