#pragma once
// The Standard Webhooks signature: "v1," and the base64 of HMAC-SHA256 over
// "id.timestamp.body", keyed with the decoded bytes of the endpoint's secret
// ("whsec_" and base64), through libsodium. And the secrets themselves.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Events {

// "whsec_" and the base64 of 24 random bytes.
std::string NewHookSecret();
// Nothing when Secret is not "whsec_" and base64.
std::optional<std::string> SignDelivery(std::string_view Secret, std::string_view Id, long long Timestamp,
                                        std::string_view Body);

} // namespace KurzoShare::Events
