#include "web/WebService.h"

#include "web/api/ApiIndex.h"
#include "web/api/LinksApi.h"
#include "web/hooks/HooksApi.h"
#include "web/own/OwnRoutes.h"
#include "web/pages/HomeRoutes.h"
#include "web/pages/PreviewRoutes.h"
#include "web/pages/ServicePages.h"
#include "web/qr/QrRoutes.h"
#include "web/redirect/RedirectRoutes.h"
#include "web/reply/ApiError.h"
#include "web/transfer/TransferApi.h"
#include "web/visits/VisitsApi.h"

#include <algorithm>

namespace KurzoShare::Web {
namespace {

// The configured names, or the public host alone.
std::shared_ptr<const Domains> DomainsOf(const WebConfig &Config)
{
    const std::string_view base = Config.publicBase;
    const auto scheme = std::min(base.find("://"), base.size());
    std::vector<std::string> names = Config.domains;
    if (names.empty())
        names.emplace_back(base.substr(std::min(scheme + 3, base.size())));
    return std::make_shared<const Domains>(std::move(names), std::string(base.substr(0, scheme)), Config.publicBase);
}

} // namespace

WebService::WebService(LinkStore &Store, WebConfig Config, Log LogLine)
    : config_(std::move(Config)),
      domains_(DomainsOf(config_)),
      newLinks_(config_.newLinks),
      facts_(config_.geoip),
      guard_(config_.guards, config_.trustForwardedFor, config_.publicBase),
      visits_(
          [&Store, LogLine](const VisitCounter::Counts &Counts, const VisitCounter::Rows &Rows) {
              auto written = Store.RecordVisitDays(Counts, Rows);
              if (const auto *error = std::get_if<StoreError>(&written)) {
                  LogStore(LogLine, *error);
                  return false;
              }
              return true;
          },
          config_.visitFlush),
      intake_(visits_, facts_, guard_, config_.geoip != nullptr, config_.countVisits),
      parts_{Store, config_, domains_, guard_, newLinks_, visits_, intake_, passwords_, qrCodes_, std::move(LogLine), presence_}
{
    visits_.ClassWith([this](const VisitSeen &Seen) { return facts_(Seen); });
    visitsApi_ = std::make_unique<VisitsApi>(parts_);
    auto redirects = std::make_unique<RedirectRoutes>(parts_);
    redirects_ = redirects.get();
    // In the order they go into the table: the share request and the redirects first, as ever.
    groups_.push_back(std::make_unique<ServicePages>(parts_));
    groups_.push_back(std::move(redirects));
    groups_.push_back(std::make_unique<HomeRoutes>(parts_));
    groups_.push_back(std::make_unique<QrRoutes>(parts_));
    groups_.push_back(std::make_unique<PreviewRoutes>(parts_));
    groups_.push_back(std::make_unique<LinksApi>(parts_, *visitsApi_));
    groups_.push_back(std::make_unique<TransferApi>(parts_));
    groups_.push_back(std::make_unique<HooksApi>(parts_));
    groups_.push_back(std::make_unique<OwnRoutes>(parts_));
    groups_.push_back(std::make_unique<ApiIndex>(config_.cors));
}

WebService::~WebService() = default;

void WebService::AddRoutes(RouteTable &Table)
{
    Table.SetRefusal(&ServerRefusal);  // the server's own refusals: JSON under /api, pages elsewhere
    for (const auto &group : groups_)
        group->AddTo(Table);
}

void WebService::Redirect(const Request &Req, std::string Key, const LinkTarget &Link, AnswerDone Done)
{
    redirects_->Redirect(Req, std::move(Key), Link, std::move(Done));
}

} // namespace KurzoShare::Web
