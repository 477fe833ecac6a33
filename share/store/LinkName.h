#pragma once
// What names a link: its domain and its code. The same code may be on two
// domains, each its own link.

#include <array>
#include <string>
#include <string_view>

namespace KurzoShare {

// Where one string names a link (the store's rows and caches, the visit counts, the QR codes,
// what instances tell each other) it is the link's key: the code alone on the default domain "",
// else DOMAIN, the unit separator, CODE. No code holds a control character, so a key splits
// back; a single-domain install's keys are its codes. A parameter that holds one is a Key; a
// Code is a code.
constexpr char LinkKeySeparator = '\x1f';
std::string LinkKeyOf(std::string_view Domain, std::string_view Code);
struct LinkKeyParts {
    std::string_view domain, code;
};
LinkKeyParts SplitLinkKey(std::string_view Key);
// A key made where it is used (the redirect's look-up), without allocating for the names and
// codes a service has; a longer one is kept on the heap.
class LinkKey {
public:
    LinkKey(std::string_view Domain, std::string_view Code);
    LinkKey(const LinkKey &) = delete;
    LinkKey &operator=(const LinkKey &) = delete;
    std::string_view view() const { return view_; }

private:
    std::array<char, 320> inline_;
    std::string spilled_;
    std::string_view view_;
};

// A link's name as a value: what the store's calls take. Made from a domain ("" the default) and
// a code, or from a key.
class LinkName {
public:
    LinkName(std::string_view Domain, std::string_view Code) : key_(LinkKeyOf(Domain, Code)) {}
    static LinkName OfKey(std::string_view Key) { return LinkName(std::string(Key)); }

    std::string_view domain() const { return SplitLinkKey(key_).domain; }
    std::string_view code() const { return SplitLinkKey(key_).code; }
    const std::string &key() const & { return key_; }
    std::string key() && { return std::move(key_); }
    bool operator==(const LinkName &) const = default;

private:
    explicit LinkName(std::string Key) : key_(std::move(Key)) {}

    std::string key_;
};

} // namespace KurzoShare
