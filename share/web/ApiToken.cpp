#include "web/ApiToken.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace KurzoShare::Web {
namespace {

constexpr std::size_t MinTokenBytes = 16;
constexpr std::size_t MaxTokenBytes = 4096;

bool IsBlank(char C)
{
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

std::string_view Trim(std::string_view Text)
{
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

} // namespace

bool ConstantTimeEqual(std::string_view A, std::string_view B)
{
    // Every byte of the longer one is looked at, whatever differs first.
    const std::size_t size = std::max(A.size(), B.size());
    unsigned char diff = A.size() == B.size() ? 0 : 1;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char a = i < A.size() ? static_cast<unsigned char>(A[i]) : 0;
        const unsigned char b = i < B.size() ? static_cast<unsigned char>(B[i]) : 0;
        diff |= static_cast<unsigned char>(a ^ b);
    }
    // volatile keeps the compiler from ending the loop at the first difference.
    volatile unsigned char result = diff;
    return result == 0;
}

std::variant<ApiToken, std::string> ApiToken::FromText(std::string_view Text)
{
    const std::size_t lineEnd = Text.find('\n');
    const std::string_view token = Trim(Text.substr(0, lineEnd));
    if (token.size() < MinTokenBytes || token.size() > MaxTokenBytes)
        return std::string("the token must be 16 to 4096 characters on the first line");
    if (!std::all_of(token.begin(), token.end(), [](char C) { return C > ' ' && C < 0x7f; }))
        return std::string("the token must be printable ASCII without spaces");
    return ApiToken(std::string(token));
}

std::variant<ApiToken, std::string> ApiToken::Load(const std::filesystem::path &File)
{
    std::ifstream in(File, std::ios::binary);
    if (!in)
        return "cannot read the API token file " + File.string();
    std::string text;
    text.resize(MaxTokenBytes + 2);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto made = FromText(text);
    if (auto *error = std::get_if<std::string>(&made))
        return "API token file " + File.string() + ": " + *error;
    return made;
}

bool ApiToken::Accepts(std::string_view Authorization) const
{
    constexpr std::string_view scheme = "bearer ";
    if (Authorization.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(Authorization[i])) != scheme[i])
            return false;
    return ConstantTimeEqual(Trim(Authorization.substr(scheme.size())), token_);
}

} // namespace KurzoShare::Web
