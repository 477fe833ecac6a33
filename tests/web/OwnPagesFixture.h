#pragma once
// What the tests of the viewer's own pages share: a viewer source of three
// fixed sessions ("Cookie: session=NAME"), a bounded wait for a store's
// answer, and the rows and page links read out of a list page.

#include "store/LinkStore.h"
#include "web/Viewer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace KurzoOwnPagesTest {

using namespace KurzoShare;
using namespace KurzoShare::Web;

inline const Viewer Alice{1, "alice", false, "alice-form-token-0123456789"};
inline const Viewer Bob{2, "bob", false, "bob-form-token-0123456789ab"};
inline const Viewer Root{3, "root", true, "root-form-token-0123456789"};

// "Cookie: session=NAME" is that viewer; anything else nobody.
class FixedViewers final : public ViewerSource {
public:
    void ViewerOf(const Request &Req, ViewerDone Done) override
    {
        for (const Viewer *viewer : {&Alice, &Bob, &Root})
            if (Req.header("Cookie") == "session=" + viewer->name)
                return Done(*viewer);
        Done(std::nullopt);
    }
};

template <class R, class Start>
R Await(Start &&Begin)
{
    auto answer = std::make_shared<std::promise<R>>();
    auto future = answer->get_future();
    Begin([answer](R Result) { answer->set_value(std::move(Result)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return R(StoreError{"no answer"});
    }
    return future.get();
}

inline std::string Unescape(std::string Text)
{
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&quot;", "\""}})
        for (std::size_t at; (at = Text.find(from)) != std::string::npos;)
            Text.replace(at, from.size(), to);
    return Text;
}

// The rows of a list page, in order.
inline std::vector<std::string> RowCodes(const std::string &Page)
{
    static const std::regex row("data-code=\"([^\"]+)\"");
    std::vector<std::string> codes;
    for (auto it = std::sregex_iterator(Page.begin(), Page.end(), row); it != std::sregex_iterator(); ++it)
        codes.push_back((*it)[1]);
    return codes;
}

// The href of the element with Id, or empty.
inline std::string HrefOf(const std::string &Page, const std::string &Id)
{
    std::smatch found;
    if (!std::regex_search(Page, found, std::regex("id=\"" + Id + "\"[^>]*href=\"([^\"]*)\"")))
        return {};
    return Unescape(found[1]);
}

} // namespace KurzoOwnPagesTest
