/*
 * Turns a sealed sample bundle into an install request, runs it, and reads back what it left in
 * the database and on disk. request() fills in the bundle's keys and an emit callback that appends
 * to events_; install() empties that list and runs the request, after which events(), dump() and
 * query() show the result. mu_ guards the event list. code_seen_ holds the code of the latest
 * request, so build and install one exam's request before building another's.
 */
#pragma once
// Installs run on a real account database worker with a content store root on disk; progress
// events are kept as "phase fraction" texts in the order they were sent.
#include "content/bundle_install.h"
#include "content_fixture.h"
#include "store/db_call.h"
#include "support/sample_exam.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telv::content::test {

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    auto opened = store::open_account_db_thread(dir_.path() / "account" / "telv.db", fixed_key(5));
    if (!opened) throw std::runtime_error("account database did not open");
    db_ = std::make_shared<store::AccountDb>(std::move(*opened));
  }

  InstallRequest request(const testing::SealedBundle& b, std::int64_t version, std::string code = "demo") {
    InstallRequest r;
    // The callback captures the fixture, so a request must not be run after the test object is
    // gone.
    r.emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard l(mu_);
      EXPECT_EQ(event, "exam-progress");
      EXPECT_EQ(payload["code"], code_seen_);
      events_.push_back(payload["phase"].get<std::string>() + " " + payload["fraction"].dump());
    };
    // Copied before the move below empties `code`.
    code_seen_ = code;
    r.exam_code = std::move(code);
    r.version = version;
    r.store_root = root();
    r.bundle.assign(b.bytes.begin(), b.bytes.end());
    r.checksum = b.checksum;
    r.content_key = b.key;
    r.content_nonce = b.nonce;
    r.content_tag = b.tag;
    r.store_key = store_key();
    return r;
  }

  common::Result<InstallOutcome, BundleInstallError> install(InstallRequest r) {
    {
      // The lock ends with this block because emit takes mu_ during the install.
      std::lock_guard l(mu_);
      events_.clear();
    }
    return run_bundle_install(db_, std::move(r));
  }

  std::vector<std::string> events() {
    std::lock_guard l(mu_);
    return events_;
  }

  std::string dump() {
    auto out = store::db_call_blocking(db_, [](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      return dump_content(c);
    });
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::string();
  }

  std::string query(std::string sql) {
    // The text is captured by value, as the lambda runs on the database worker.
    auto out = store::db_call_blocking(db_, [sql](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      return dump_query(c, sql);
    });
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::string();
  }

  // The names directly below a directory, sorted.
  static std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    // With the error code, a missing directory gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static common::Key32 store_key() { return fixed_key(77); }
  std::filesystem::path root() const { return dir_.path() / "bundles"; }

  // Declared before db_, so the database is closed before its directory object is destroyed.
  TempDir dir_{"telv-install"};
  std::shared_ptr<store::AccountDb> db_;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::string code_seen_;
};

}  // namespace telv::content::test
