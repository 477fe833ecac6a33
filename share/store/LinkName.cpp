/*
 * Builds and splits link keys: the domain, the separator and the code, or the code alone on the
 * default domain.
 */
#include "store/LinkName.h"

#include <algorithm>

namespace KurzoShare {

std::string LinkKeyOf(std::string_view Domain, std::string_view Code)
{
    if (Domain.empty())
        return std::string(Code);
    std::string key;
    key.reserve(Domain.size() + 1 + Code.size());
    key.append(Domain).push_back(LinkKeySeparator);
    key.append(Code);
    return key;
}

LinkKeyParts SplitLinkKey(std::string_view Key)
{
    const std::size_t at = Key.find(LinkKeySeparator);
    // The key splits at its first separator; with none, the whole key is the code on the default
    // domain.
    if (at == std::string_view::npos)
        return {{}, Key};
    return {Key.substr(0, at), Key.substr(at + 1)};
}

LinkKey::LinkKey(std::string_view Domain, std::string_view Code)
{
    if (Domain.empty()) {
        view_ = Code;
        return;
    }
    const std::size_t size = Domain.size() + 1 + Code.size();
    // A key that fits the 320 inline bytes is built there without allocating; only a longer one
    // goes to spilled_.
    if (size > inline_.size()) {
        spilled_ = LinkKeyOf(Domain, Code);
        view_ = spilled_;
        return;
    }
    char *at = std::copy(Domain.begin(), Domain.end(), inline_.data());
    *at++ = LinkKeySeparator;
    std::copy(Code.begin(), Code.end(), at);
    // view_ points into this object's own storage, which is why copying is deleted.
    view_ = std::string_view(inline_.data(), size);
}

} // namespace KurzoShare
