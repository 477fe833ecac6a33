#pragma once
// The API's write token, read from a file given at start. It is compared in
// constant time and never written anywhere.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace KurzoShare::Web {

class ApiToken {
public:
    // The file's first line, without surrounding white space; at least 16
    // printable characters. The error names the file, never the token.
    static std::variant<ApiToken, std::string> Load(const std::filesystem::path &File);
    static std::variant<ApiToken, std::string> FromText(std::string_view Text);

    // True for "Bearer TOKEN" (scheme in any case) with exactly this token.
    bool Accepts(std::string_view Authorization) const;

private:
    explicit ApiToken(std::string Token) : token_(std::move(Token)) {}
    std::string token_;
};

// Equal contents, in a time that depends on the lengths only.
bool ConstantTimeEqual(std::string_view A, std::string_view B);

} // namespace KurzoShare::Web
