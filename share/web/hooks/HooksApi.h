#pragma once
// Webhooks through the API: POST /api/v1/webhooks registers an endpoint
// (answered with its secret, once), GET lists them, /api/v1/webhooks/ID
// reads or deletes one, .../ID/deliveries is its delivery log,
// .../ID/deliveries/D/redeliver sends one again and .../ID/resume ends a
// pause. An admin's endpoints hear of every link, an account's of its own.

#include "web/accounts/ApiAsker.h"
#include "web/routes/RouteGroup.h"
#include "web/routes/WebParts.h"

#include <memory>

namespace KurzoShare::Events {
class HookJobs;
}

namespace KurzoShare::Web {

class CorsPolicy;

class HooksApi : public RouteGroup {
public:
    explicit HooksApi(const WebParts &Parts);
    void AddTo(RouteTable &Table) override;
    const CorsPolicy &Cors() const;

private:
    void Hooks(const Request &Req, AnswerDone Done);
    void Hook(const Request &Req, AnswerDone Done);
    void Add(const Viewer &Who, const Request &Req, AnswerDone Done);
    void List(const Viewer &Who, AnswerDone Done);
    void OnHook(const Viewer &Who, const Request &Req, long long Id, std::string_view Rest, AnswerDone Done);

    WebParts parts_;
    ApiAsker asker_;
    std::shared_ptr<Events::HookJobs> jobs_;
};

} // namespace KurzoShare::Web
