// CutShortUrl over any page text: the first byte says whether the rest is
// read as UTF-8 or as raw UTF-16. The candidate is never longer than the
// page and is empty when the page lacks the marker.

#include "FuzzCheck.h"
#include "GetLinks.h"
#include "LocaleText.h"
#include "ShortLinkCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size == 0)
        return 0;
    const bool AsUtf16 = Data[0] & 1;
    const char *Rest = reinterpret_cast<const char *>(Data + 1);
    const size_t RestSize = Size - 1;

    std::u16string Page;
    if (AsUtf16) {
        Page.assign(RestSize / 2, u'\0');
        if (!Page.empty())
            std::memcpy(Page.data(), Rest, Page.size() * 2);
    } else {
        Page = GetLinks::FromUtf8(std::string_view(Rest, RestSize));
    }

    std::u16string Candidate = u"left over";
    GetLinks::CutShortUrl(Page, Candidate);

    KURZO_FUZZ_CHECK(Candidate.size() <= Page.size());
    if (Page.find(u"<input type=\"hidden\" name=\"shorturl\"") == std::u16string::npos)
        KURZO_FUZZ_CHECK(Candidate.empty());

    // The same page cut again gives the same candidate: no hidden state.
    std::u16string Again;
    GetLinks::CutShortUrl(Page, Again);
    KURZO_FUZZ_CHECK(Again == Candidate);

    // Whatever is accepted as a short link is safe to print.
    static const GetLinks::ServiceSettings Settings = [] {
        GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
        S.ShortLinkHost = "127.0.0.1:8731";
        return S;
    }();
    if (GetLinks::IsAcceptedShortLink(Candidate, Settings)) {
        const std::string Link = GetLinks::ToUtf8(Candidate);
        KURZO_FUZZ_CHECK(Link.size() <= GetLinks::MaxShortLinkBytes);
        KURZO_FUZZ_CHECK(Link.starts_with("http://127.0.0.1:8731") || Link.starts_with("https://127.0.0.1:8731"));
        for (char16_t C : Candidate)
            KURZO_FUZZ_CHECK(C > 0x20 && (C < 0x7F || C > 0xA0));
    }
    return 0;
}
