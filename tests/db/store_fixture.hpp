// Shared fixture of the store tests: a fresh database file in its own temporary folder, a raw
// SQL door for arranging rows the operations would never write, and a few inventory helpers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/db.hpp"
#include "db/inventory.hpp"
#include "db/statement.hpp"

namespace zorva::db::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zorva-db-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Runs SQL text on a store's own connection, under its lock.
inline void exec(Db& db, const std::string& sql) {
    auto r = detail::DbAccess::locked(
        db, [&](sqlite3* c) { return detail::execute_batch(c, sql.c_str()); });
    ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

// One integer from a query on the store's connection.
inline std::int64_t scalar(Db& db, const std::string& sql) {
    auto r = detail::DbAccess::locked(
        db, [&](sqlite3* c) { return detail::query_one(c, sql, &detail::read_i64); });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    return r ? *r : -1;
}

// One optional text from a query on the store's connection.
inline std::optional<std::string> text_of(Db& db, const std::string& sql) {
    auto r = detail::DbAccess::locked(db, [&](sqlite3* c) {
        return detail::query_one(
            c, sql, +[](detail::Row& row) { return row.opt_text(0); });
    });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    return r ? *r : std::nullopt;
}

// The error of a result, if any, so results of different types fit one table of cases.
template <class T>
std::optional<DbError> error_of(const DbResult<T>& r) {
    if (r) return std::nullopt;
    return r.error();
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Db::open(dir.path() / "zorva.db");
        ASSERT_TRUE(opened) << opened.error().text();
        db.emplace(std::move(*opened));
    }

    std::int64_t project(const std::string& name = "p") {
        auto p = project_insert(*db, name, "#fff");
        EXPECT_TRUE(p) << p.error().text();
        return p ? p->id : -1;
    }

    std::int64_t vm(std::int64_t project_id, const std::string& name = "vm") {
        auto v = vm_insert(*db, project_id, name, "10.0.0.1", 22, "ssh", {});
        EXPECT_TRUE(v) << v.error().text();
        return v ? v->id : -1;
    }

    std::int64_t credential(std::int64_t vm_id, const std::string& user = "root") {
        auto c = credential_insert(*db, vm_id, user, Bytes{1, 2, 3}, "password", std::nullopt);
        EXPECT_TRUE(c) << c.error().text();
        return c ? c->id : -1;
    }

    TempDir dir;
    std::optional<Db> db;
};

}  // namespace zorva::db::testing
