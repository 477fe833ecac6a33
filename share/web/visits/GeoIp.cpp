/*
 * Reads country codes from a memory-mapped MaxMind-format database. Open returns the database or a
 * reason, and the object owns its MMDB_s, which is closed only if opening succeeded. CountryOf
 * looks up the address and tries the nested country path first, then the flat one. Field accepts
 * only a two-letter string and upper-cases it.
 */
#include "web/visits/GeoIp.h"

#include <cctype>

namespace KurzoShare::Web {
namespace {

// Yields empty for a missing value, a non-string, or anything but two letters; "de" becomes "DE".
std::string Field(MMDB_entry_s &Entry, const char *const *Path)
{
    MMDB_entry_data_s data{};
    if (MMDB_aget_value(&Entry, &data, Path) != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return {};
    std::string code(data.utf8_string, data.data_size);
    // Only a code of two letters goes into the statistics.
    if (code.size() != 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
        !std::isalpha(static_cast<unsigned char>(code[1])))
        return {};
    for (char &c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

} // namespace

std::variant<std::shared_ptr<const GeoIp>, std::string> GeoIp::Open(const std::filesystem::path &File)
{
    // Built with new because the constructor is private and make_shared could not reach it.
    std::shared_ptr<GeoIp> geo(new GeoIp);
    const int status = MMDB_open(File.c_str(), MMDB_MODE_MMAP, &geo->db_);
    // A failed MMDB_open leaves nothing to close.
    if (status != MMDB_SUCCESS)
        return "cannot read " + File.string() + " as a MaxMind database: " + MMDB_strerror(status);
    // Set only after success, so the destructor closes only a database that opened.
    geo->open_ = true;
    return std::shared_ptr<const GeoIp>(std::move(geo));
}

GeoIp::~GeoIp()
{
    if (open_)
        MMDB_close(&db_);
}

std::string GeoIp::CountryOf(std::string_view Address) const
{
    const std::string address(Address);
    int gaiError = 0, dbError = 0;
    // gaiError is set when the text cannot be read as an address; an address with no entry also
    // yields empty.
    MMDB_lookup_result_s found = MMDB_lookup_string(&db_, address.c_str(), &gaiError, &dbError);
    if (gaiError != 0 || dbError != MMDB_SUCCESS || !found.found_entry)
        return {};
    // MaxMind's own databases nest the code; ip-location-db's keep it flat.
    static const char *const nested[] = {"country", "iso_code", nullptr};
    static const char *const flat[] = {"country_code", nullptr};
    std::string code = Field(found.entry, nested);
    // The flat field is tried only when the nested one gave nothing.
    return code.empty() ? Field(found.entry, flat) : code;
}

} // namespace KurzoShare::Web
