#pragma once
// What the tests of the viewer's own pages share: a viewer source of three
// fixed sessions ("Cookie: session=NAME"), a bounded wait for a store's
// answer, and the rows and page links read out of a list page.

#include "request/RouteTable.h"
#include "store/LinkStore.h"
#include "web/accounts/Viewer.h"
#include "web/WebService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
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

// A new SQLite store in Dir; nothing (and a failure) when it cannot be opened.
inline std::unique_ptr<LinkStore> OpenSqliteIn(const std::filesystem::path &Dir)
{
    StoreOptions options;
    options.location = (Dir / "links.sqlite3").string();
    auto opened = LinkStore::Open(std::move(options));
    if (auto *error = std::get_if<StoreError>(&opened)) {
        ADD_FAILURE() << error->message;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<LinkStore>>(opened));
}

// The web face as these tests run it: on s.example:8080, visits written only when asked.
inline WebConfig PagesConfig(std::shared_ptr<ViewerSource> Viewers)
{
    WebConfig config;
    config.publicBase = "http://s.example:8080";
    config.rules.ownHosts = {{"s.example", 8080}};
    config.visitFlush = std::chrono::hours(1);
    config.viewers = std::move(Viewers);
    return config;
}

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

using HeaderFields = std::map<std::string, std::string, std::less<>>;

// Target (path and query) asked of Routes in-process as the server asks it, with Fields as its
// headers; a later answer is waited for with a bound, so that a lost one fails instead of hanging.
inline Answer AskRoutes(const RouteTable &Routes, std::string_view Method, std::string_view Target,
                        std::string_view Body, const HeaderFields &Fields)
{
    const auto mark = Target.find('?');
    Request request{Method, Target.substr(0, mark),
                    mark == std::string_view::npos ? std::string_view() : Target.substr(mark + 1), Body, "192.0.2.1",
                    HeaderLookup(&Fields, [](const void *Given, std::string_view Name) {
                        const auto &all = *static_cast<const HeaderFields *>(Given);
                        const auto found = all.find(Name);
                        return found == all.end() ? std::string_view() : std::string_view(found->second);
                    })};
    auto outcome = Routes.Handle(request);
    if (auto *ready = std::get_if<Answer>(&outcome))
        return std::move(*ready);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    std::get<Later>(outcome)(request, [promise](Answer Reply) { promise->set_value(std::move(Reply)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer to " << Target;
        return MakeAnswer(-1, {});
    }
    return future.get();
}

} // namespace KurzoOwnPagesTest
