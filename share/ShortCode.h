#pragma once
// Short codes: 7 characters of [0-9A-Za-z] drawn from the kernel's random source.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare {

inline constexpr std::size_t ShortCodeLength = 7;

bool IsShortCode(std::string_view Text);

// Empty only when the kernel gives no random bytes.
std::optional<std::string> NewShortCode();

} // namespace KurzoShare
