/*
 * A gtest fixture that builds a WebService over a FakeStore and adds its routes to a private
 * RouteTable. It answers requests by calling that table directly, without sockets. Ask turns a
 * method, target, body and Authorization value into a Request, returns nullopt for paths the table
 * does not route, and waits up to 20 seconds for answers handed out later. Json checks the content
 * type and that the body's fields match the OpenAPI schema picked by its keys.
 */
#pragma once
// The web face on an in-memory store, spoken to through its route table as
// the server would: the fixture of the web face's tests.

#include "FakeStore.h"
#include "web/api/OpenApi.h"
#include "web/WebService.h"
#include "web/routes/ApiPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>

namespace KurzoWebTest {

using namespace KurzoShare;
using namespace KurzoShare::Web;
using nlohmann::json;

inline constexpr const char *Token = "test-token-0123456789abcdef";

class WebFace : public ::testing::Test {
protected:
    void SetUp() override { Make(true); }

    // Make can be called again within a test to rebuild the service with other settings. The old
    // service is destroyed first, and a fresh RouteTable replaces the old one, so no route of the
    // previous service is left.
    void Make(bool WithToken, RateLimit Limit = {.perMinute = 600, .burst = 100, .maxClients = 100},
              GuardLimits Guards = {})
    {
        web_.reset();
        WebConfig config;
        config.guards = Guards;
        config.publicBase = "http://s.example:8080";
        config.rules.ownHosts = {{"s.example", 8080}};
        config.newLinks = Limit;
        if (WithToken)
            config.apiToken = std::get<ApiToken>(ApiToken::FromText(Token));
        // An hour is far longer than any of these tests runs.
        config.visitFlush = std::chrono::hours(1);
        web_ = std::make_unique<WebService>(store_, std::move(config));
        routes_ = RouteTable();
        web_->AddRoutes(routes_);
    }

    // Bounded: a route that never answers fails the test instead of hanging it.
    std::optional<Answer> Ask(std::string_view Method, std::string_view Target, std::string_view Body = {},
                              std::string_view Authorization = {}, std::string Client = "192.0.2.1")
    {
        using Field = std::pair<std::string_view, std::string_view>;
        // The target is split at its first '?': the part before is the path and the rest is the
        // query, which is empty when there is no mark.
        const auto mark = Target.find('?');
        const Field authorization{"Authorization", Authorization};
        Request request{Method, Target.substr(0, mark),
                        mark == std::string_view::npos ? std::string_view() : Target.substr(mark + 1), Body, Client,
                        HeaderLookup(&authorization, [](const void *Given, std::string_view Name) {
                            const Field &field = *static_cast<const Field *>(Given);
                            return Name == field.first ? field.second : std::string_view();
                        })};
        // None of the web face's routes: the service's own answer it.
        if (routes_.Find(request.path, request.query) == nullptr)
            return std::nullopt;
        auto outcome = routes_.Handle(request);
        if (auto *ready = std::get_if<Answer>(&outcome))
            return std::move(*ready);
        // The promise is shared with the callback, so it stays alive however late the callback
        // runs.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        std::get<Later>(outcome)(request, [promise](Answer Reply) { promise->set_value(std::move(Reply)); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer to " << Target;
            return std::nullopt;
        }
        return future.get();
    }

    Answer Must(std::string_view Method, std::string_view Target, std::string_view Body = {},
                  std::string_view Authorization = {}, std::string Client = "192.0.2.1")
    {
        auto reply = Ask(Method, Target, Body, Authorization, std::move(Client));
        EXPECT_TRUE(reply.has_value()) << Target;
        // No route gives status -1, so a missing answer also fails the caller's status check.
        return reply.value_or(MakeAnswer(-1, {}));
    }

    static std::string Header(const Answer &Reply, std::string_view Name)
    {
        // Names are compared exactly, case included, and only the first matching field is kept.
        std::string found;
        EachHeader(Reply, [&](std::string_view Field, std::string_view Value) {
            if (Field == Name && found.empty())
                found = Value;
        });
        return found;
    }

    static json Json(const Answer &Reply)
    {
        EXPECT_EQ(Reply.contentType, JsonType);
        // The body is parsed without exceptions, so a body that is not JSON becomes a discarded
        // value, which FitsDescription skips.
        json body = json::parse(Reply.body, nullptr, false);
        FitsDescription(body);
        return body;
    }

    // Every answer's fields are those the API's description gives its schema:
    // the required ones there, no other. (tests/api checks whole schemas with ajv.)
    static void FitsDescription(const json &Body)
    {
        // The description is parsed once, for all calls, from the service's own OpenAPI answer.
        static const json described = json::parse(OpenApiAnswer().body);
        if (!Body.is_object())
            return;
        // The schema is picked by the first key found, in this order: error, then links, then
        // deleted, and otherwise a single Link.
        const char *name = Body.contains("error") ? "Error"
                           : Body.contains("links") ? "LinkList"
                           : Body.contains("deleted") ? "Deleted"
                                                      : "Link";
        const json &schema = described["components"]["schemas"][name];
        for (const json &field : schema["required"])
            EXPECT_TRUE(Body.contains(field.get<std::string>())) << name << " lacks " << field << ": " << Body.dump();
        for (const auto &[field, value] : Body.items())
            EXPECT_TRUE(schema["properties"].contains(field)) << name << " has undescribed " << field;
        if (Body.contains("links"))
            for (const json &link : Body["links"])
                FitsDescription(link);
    }

    std::string Bearer() const { return std::string("Bearer ") + Token; }

    // store_ is declared first, so it is destroyed after web_ and routes_, because members are
    // destroyed in reverse order of declaration.
    FakeStore store_;
    std::unique_ptr<WebService> web_;
    RouteTable routes_;  // the web face's routes alone
};

} // namespace KurzoWebTest
