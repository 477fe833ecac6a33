#pragma once
// Countries of client networks from a MaxMind-format database (--geoip),
// read with libmaxminddb. Asked only with an address already cut to its
// network, so no full address reaches it.

#include <maxminddb.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace KurzoShare::Web {

class GeoIp {
public:
    // The database, or why it cannot be read.
    static std::variant<std::shared_ptr<const GeoIp>, std::string> Open(const std::filesystem::path &File);
    ~GeoIp();
    GeoIp(const GeoIp &) = delete;
    GeoIp &operator=(const GeoIp &) = delete;

    // The ISO 3166 code of the address's country, or empty. Any thread.
    std::string CountryOf(std::string_view Address) const;

private:
    GeoIp() = default;
    MMDB_s db_{};
    bool open_ = false;
};

} // namespace KurzoShare::Web
