#include "web/WebService.h"

#include "web/api/ApiIndex.h"
#include "web/api/LinksApi.h"
#include "web/orphans/OrphanRoutes.h"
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

#include "titles/TitleWork.h"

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
    return std::make_shared<const Domains>(std::move(names), std::string(base.substr(0, scheme)), Config.publicBase,
                                           Config.specialRedirects);
}

// A title the fetch found, kept through the writer like any edit.
std::shared_ptr<Titles::TitleWork> TitlesOf(LinkStore &Store, const WebConfig &Config, const WebParts::Log &Note)
{
    if (!Config.titles)
        return nullptr;
    return std::make_shared<Titles::TitleWork>(
        *Config.titles,
        [&Store, Note](const std::string &Key, const Titles::PageInfo &Info) {
            LinkPatch patch;
            patch.title = Info.title;
            patch.description = Info.description;
            Store.Update(LinkName::OfKey(Key), std::move(patch), [Note](UpdateResult Done) {
                if (const auto *error = std::get_if<StoreError>(&Done))
                    LogStore(Note, *error);
            });
        },
        Note);
}

} // namespace

WebService::WebService(LinkStore &Store, WebConfig Config, Log LogLine)
    : config_(std::move(Config)),
      domains_(DomainsOf(config_)),
      newLinks_(config_.newLinks, config_.accountLinks, config_.adminLinks),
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
      titles_(TitlesOf(Store, config_, LogLine)),
      parts_{Store, config_, domains_, guard_, newLinks_, visits_, intake_, passwords_, qrCodes_, std::move(LogLine), presence_,
             titles_}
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
    groups_.push_back(std::make_unique<OrphanRoutes>(parts_));
    groups_.push_back(std::make_unique<ApiIndex>(config_.cors));
}

// The title thread goes first: it reaches into the store, which outlives this, but not
// its teardown (work queued by links made late holds the thread's object, stopped).
WebService::~WebService()
{
    if (titles_)
        titles_->Stop();
}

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
