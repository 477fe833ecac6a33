// UrlEncodeText over any UTF-16, lone surrogates included: the output holds
// only query-safe characters and decodes back to the input's UTF-8, with
// each lone surrogate read as U+FFFD.

#include "FuzzCheck.h"
#include "GetLinks.h"
#include "LocaleText.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool QuerySafe(char16_t U)
{
    return (U >= u'A' && U <= u'Z') || (U >= u'a' && U <= u'z') || (U >= u'0' && U <= u'9') ||
           U == u'.' || U == u'_' || U == u'+' || U == u'%' || U == u'-';
}

int HexValue(char16_t C)
{
    if (C >= u'0' && C <= u'9')
        return C - u'0';
    if (C >= u'A' && C <= u'F')
        return C - u'A' + 10;
    return -1;
}

// The bytes a server would read out of the query value, or "!" when it is malformed.
std::string PercentDecoded(std::u16string_view Query)
{
    std::string Out;
    for (size_t I = 0; I < Query.size(); ++I) {
        if (Query[I] == u'+') {
            Out += ' ';
        } else if (Query[I] == u'%') {
            if (I + 2 >= Query.size())
                return "!";
            const int Hi = HexValue(Query[I + 1]), Lo = HexValue(Query[I + 2]);
            if (Hi < 0 || Lo < 0)
                return "!";
            Out += static_cast<char>(Hi * 16 + Lo);
            I += 2;
        } else {
            Out += static_cast<char>(Query[I]);
        }
    }
    return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    std::u16string Text(Size / 2, u'\0');
    if (!Text.empty())
        std::memcpy(Text.data(), Data, Text.size() * 2); // copied: Data may be unaligned

    std::u16string Encoded = u"left over";
    GetLinks::UrlEncodeText(Text, Encoded);

    for (char16_t C : Encoded)
        KURZO_FUZZ_CHECK(QuerySafe(C));
    KURZO_FUZZ_CHECK(Text.empty() == Encoded.empty());
    // ToUtf8 reads every unpaired surrogate as U+FFFD, as the encoder must.
    KURZO_FUZZ_CHECK(PercentDecoded(Encoded) == GetLinks::ToUtf8(Text));
    return 0;
}
