#pragma once
// A test of the link store run on both databases: a fresh SQLite file, or a
// fresh database in this process's throw-away PostgreSQL cluster; the store
// opened on it, SQL run past the store, and answers waited for with a bound.

#include "store/LinkStore.h"
#include "PgCluster.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace KurzoStoreTest {

using namespace KurzoShare;

inline KurzoTest::PgCluster &Cluster()
{
    static KurzoTest::PgCluster cluster;
    return cluster;
}

// The answer a callback gets, waited for with a bound so that a lost answer fails instead of hanging.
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

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend> &Info)
{
    return Info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

using CodeSource = std::function<std::optional<std::string>()>;

class BothBackends : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!Pg()) {
            location_ = (dir_.path() / "links.sqlite3").string();
            return;
        }
        ASSERT_EQ(Cluster().error(), "");
        static int databases = 0;
        database_ = "links" + std::to_string(++databases);
        ASSERT_TRUE(Cluster().createDatabase(database_)) << Cluster().error();
        location_ = Cluster().uri(database_);
    }

    std::unique_ptr<LinkStore> Open(CodeSource Codes = {})
    {
        StoreOptions options;
        options.location = location_;
        options.codes = std::move(Codes);
        options.connectRetry = std::chrono::seconds(5);
        auto opened = LinkStore::Open(std::move(options));
        if (auto *error = std::get_if<StoreError>(&opened)) {
            ADD_FAILURE() << error->message;
            return nullptr;
        }
        return std::move(std::get<0>(opened));
    }

    // SQL straight into the database, past the store; Out gets psql's or the first column's text.
    void Raw(const std::string &Sql, std::string *Out = nullptr)
    {
        if (Pg()) {
            ASSERT_TRUE(Cluster().psql(database_, Sql, Out)) << Sql;
            return;
        }
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(location_.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        sqlite3_busy_timeout(db.get(), 5000);
        const auto keep = [](void *Into, int, char **Values, char **) {
            if (Into && Values[0])
                *static_cast<std::string *>(Into) += std::string(Values[0]) + "\n";
            return 0;
        };
        ASSERT_EQ(sqlite3_exec(db.get(), Sql.c_str(), keep, Out, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
    }

    bool Pg() const { return GetParam() == Backend::Postgres; }

    KurzoShareTest::TempDir dir_;
    std::string location_, database_;
};

} // namespace KurzoStoreTest
