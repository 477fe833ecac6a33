#pragma once
// Short codes. New ones are 7 characters drawn from the kernel's random
// source, without the look-alikes 0 O o 1 l I; codes made before that rule,
// from the whole of [0-9A-Za-z], and chosen aliases keep resolving.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare {

inline constexpr std::size_t ShortCodeLength = 7;
// What a person may choose as a code; every stored code has this form.
inline constexpr std::size_t MinLinkCodeLength = 3;
inline constexpr std::size_t MaxLinkCodeLength = 32;

// The letters a new random code is made of: digits and both cases, less 0 O o 1 l I.
inline constexpr std::string_view NewCodeAlphabet =
    "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";

// 7 characters of [0-9A-Za-z]: a random code, made now or before.
bool IsShortCode(std::string_view Text);

// 3 to 32 of [A-Za-z0-9_-]: any code a link can have, random or chosen.
bool IsLinkCode(std::string_view Text);

// Empty only when the kernel gives no random bytes.
std::optional<std::string> NewShortCode();

} // namespace KurzoShare
