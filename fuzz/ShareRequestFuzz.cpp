// The local service's checks over any request: the first byte says whether
// the rest is a whole share query or a long link alone. Whatever is accepted
// must be a link the service may store: UTF-8, within its size, free of
// control characters, backslashes and raw bidi or zero-width characters,
// and one that the long-link check accepts again.

#include "FuzzCheck.h"
#include "request/LinkSpelling.h"
#include "request/LocationUri.h"
#include "request/ShareRequest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

const KurzoShare::ShareRules &Rules()
{
    static const KurzoShare::ShareRules R{
        {"0123456789abcdef0123456789abcdef"}, "1234", {{"127.0.0.1", 8731}}, {}};
    return R;
}

bool HasControl(std::string_view S)
{
    for (unsigned char C : S)
        if (C < 0x20 || C == 0x7F)
            return true;
    return false;
}

// What goes into a Location header: printable ASCII only.
bool IsUriText(std::string_view S)
{
    for (unsigned char C : S)
        if (C <= 0x20 || C >= 0x7F)
            return false;
    return true;
}

bool KnownStatus(int Status)
{
    return Status == 400 || Status == 403 || Status == 404 || Status == 413 || Status == 414;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size == 0)
        return 0;
    const std::string_view Rest(reinterpret_cast<const char *>(Data + 1), Size - 1);

    if (Data[0] & 1) {
        if (const auto Refused = KurzoShare::CheckLongLink(Rest, Rules())) {
            KURZO_FUZZ_CHECK(KnownStatus(Refused->status));
            KURZO_FUZZ_CHECK(!Refused->reason.empty());
        } else {
            KURZO_FUZZ_CHECK(KurzoShare::IsUtf8(Rest));
            KURZO_FUZZ_CHECK(!HasControl(Rest));
            KURZO_FUZZ_CHECK(Rest.find('\\') == std::string_view::npos);
            KURZO_FUZZ_CHECK(!KurzoShare::HasInvisibleFormatting(Rest));
            KURZO_FUZZ_CHECK(Rest.size() <= KurzoShare::MaxLongLinkBytes);
            KURZO_FUZZ_CHECK(IsUriText(KurzoShare::LocationUri(Rest)));
        }
        return 0;
    }

    const KurzoShare::ShareParse Parsed = KurzoShare::ParseShareRequest(Rest, Rules());
    if (const auto *Refused = std::get_if<KurzoShare::Refusal>(&Parsed)) {
        KURZO_FUZZ_CHECK(KnownStatus(Refused->status));
        KURZO_FUZZ_CHECK(!Refused->reason.empty());
        return 0;
    }
    const std::string &Link = std::get<KurzoShare::ShareRequest>(Parsed).longLink;
    KURZO_FUZZ_CHECK(!Link.empty());
    KURZO_FUZZ_CHECK(KurzoShare::IsUtf8(Link));
    KURZO_FUZZ_CHECK(!HasControl(Link));
    KURZO_FUZZ_CHECK(Link.find('\\') == std::string_view::npos);
    KURZO_FUZZ_CHECK(!KurzoShare::HasInvisibleFormatting(Link));
    KURZO_FUZZ_CHECK(Link.size() <= KurzoShare::MaxLongLinkBytes);
    KURZO_FUZZ_CHECK(!KurzoShare::CheckLongLink(Link, Rules()).has_value());
    KURZO_FUZZ_CHECK(IsUriText(KurzoShare::LocationUri(Link)));
    return 0;
}
