#pragma once
// The home page: "/" (but the update page's queries) with its form, "/new"
// that the form posts to, the copy script, and the files every site is asked
// for (its icon, robots.txt).

#include "web/accounts/Viewer.h"
#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct HomeForm;

class HomeRoutes : public RouteGroup {
public:
    explicit HomeRoutes(const WebParts &Parts) : parts_(Parts) {}
    void AddTo(RouteTable &Table) override;

private:
    Answer Home(const Request &Req);
    // The bare address's visit counted; where its domain sends it, if anywhere.
    std::optional<Answer> Bare(const Request &Req);
    void HomeOfViewer(const Request &Req, AnswerDone Done);
    HomeForm EmptyForm(std::string_view Domain) const;
    void NewLink(const Request &Req, AnswerDone Done);
    void MakeLink(const Request &Req, const std::optional<Viewer> &Who, AnswerDone Done);
    void StoreLink(HomeForm Form, std::string LongLink, std::optional<std::string> Alias, std::string Domain,
                   const std::optional<Viewer> &Who, AnswerDone Done);
    Answer CopyScript(const Request &Req);
    Answer Favicon(const Request &Req);
    Answer Robots(const Request &Req);

    WebParts parts_;
};

} // namespace KurzoShare::Web
