#pragma once
// A real kurzo-share for the client core's tests: a fresh store, an API
// token in an owner-only file, on a loopback port the system picks.

#include "ServiceSettings.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace KurzoTest {

inline constexpr const char *ApiToken = "test-token-0123456789abcdef";

class LiveShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        tokenFile = dir.write("token", std::string(ApiToken) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        share = std::make_unique<ShareChild>(
            KURZO_SHARE, std::vector<std::string>{"--db", dir.filePath("links.sqlite3"), "--api-token-file",
                                                  tokenFile, "--new-links-per-minute", "0"});
        ASSERT_TRUE(share->listening());
    }

    // The share page of this service, as the window's settings would name it.
    GetLinks::ServiceSettings sharePage() const
    {
        GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
        S.ShareServiceHost = share->address();
        S.ShortLinkHost = share->address();
        S.RunTimeoutSeconds = 30;
        return S;
    }

    // Its JSON API with the right token.
    GetLinks::ServiceSettings api() const
    {
        GetLinks::ServiceSettings S = sharePage();
        S.ApiUrl = "http://" + share->address() + "/api/v1/";
        S.ApiTokenFile = tokenFile;
        return S;
    }

    TempDir dir;
    std::string tokenFile;
    std::unique_ptr<ShareChild> share;
};

} // namespace KurzoTest
