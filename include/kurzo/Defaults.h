#pragma once
// The built-in values that the client and the local share service must agree
// on. Neither side owns them; both include this header and nothing else of
// each other.

#include <cstddef>
#include <string_view>

#include "kurzo/Version.h"

namespace Kurzo::Defaults {

inline constexpr std::string_view ProductCode = "Kurzo";
inline constexpr std::string_view SoftVersion = Kurzo::Version::Soft;

inline constexpr std::string_view ListenHost = "127.0.0.1";
inline constexpr int ListenPort = 8731;

inline constexpr std::string_view ShareServiceHost = "127.0.0.1:8731";
inline constexpr std::string_view ShareAppKey = "5e8f3c2a9b714d06a1c7e4f28b3d6a90";
inline constexpr std::string_view ShareAntiForgeryValue = "5381";
inline constexpr std::string_view ShortLinkHost = "127.0.0.1:8731";
inline constexpr std::string_view UpdateSiteHost = "127.0.0.1:8731";
inline constexpr std::string_view FunPageUrl = "http://127.0.0.1:8731/fun";
inline constexpr std::string_view MakerSiteText = "http://127.0.0.1:8731/";

// The longest long link the service keeps, in bytes of UTF-8.
inline constexpr std::size_t MaxLongLinkBytes = 8 * 1024;

} // namespace Kurzo::Defaults
