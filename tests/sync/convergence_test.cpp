// Devices of one account converge: three devices edit rows of every kind (deletions, a text too
// long to travel inline and a picture among them) and run passes at random, overlapping moments
// while the backend fails now and then (errors, replies cut short or stalled half way, bodies too
// large) and once moves to a new epoch; after quiet rounds every device holds the same rows as
// the backend. TELV_CONVERGENCE_SCHEDULES sets how many seeded
// schedules run (100 by default), TELV_CONVERGENCE_SEED the first seed; a failure names its seed.
#include "store/rows_put_merged.h"
#include "sync/blob_responder.h"
#include "sync/device_fixture.h"
#include "sync/sync_lock.h"
#include "syncformat/canonical_json.h"
#include "syncformat/kind_merge_rule.h"
#include "syncformat/sync_kind.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <set>

namespace telv::sync::test {
namespace {

using Json = nlohmann::ordered_json;
using Rows = std::map<std::pair<std::string, std::string>, std::string>;  // (kind, id) -> canonical data

constexpr std::int64_t t_base = 1'700'000'000'000;
constexpr std::int64_t stall_timeout_ms = 300;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

class ConvergenceTest : public DevicesTest {
 protected:
  // A document of `kind` for `id`, its `version`-th edit; `deleted` marks it deleted.
  static Json document(std::string_view kind, const std::string& id, std::int64_t version, bool deleted,
                       std::mt19937_64& rng) {
    const std::int64_t t = t_base + version * 1000;
    if (kind == "userSettings") {
      return Json{{"row", {{"id", 1}, {"dailyGoal", static_cast<int>(rng() % 90) + 10}}},
                  {"versions", Json::array({{{"fieldName", "dailyGoal"}, {"updatedAt", t}}})}};
    }
    if (kind == "dailyActivityLedger") {
      // A lane of counters and nothing else: the ledger's rule merges counters only.
      return Json{{"date", "2026-01-05"}, {"deviceId", id}, {"epoch", 0},
                  {"questionCount", static_cast<int>(rng() % 50)}, {"correctCount", static_cast<int>(rng() % 50)},
                  {"sessionCount", 1}, {"durationMs", static_cast<int>(rng() % 5000)}};
    }
    Json doc{{"id", id}, {"createdAt", t_base}, {"updatedAt", t}, {"v", static_cast<int>(rng() % 1000)}};
    if (const auto keys = syncformat::kind_key_fields(kind)) {
      for (const auto k : *keys) doc[std::string(k)] = k == "epoch" ? Json(0) : Json(k == "date" ? "2026-01-05" : id);
    }
    if (kind == "flashcards") doc["deckId"] = "deck-1";
    if (kind.starts_with("tutorM") || kind.starts_with("tutorA")) {
      static const char* statuses[] = {"pending", "complete", "failed"};
      doc["status"] = statuses[rng() % 3];
    }
    if (kind == "handoutReading") doc["lastReadAt"] = t;
    if (kind == "guidedQuizSeen") doc["lastShownAt"] = t;
    if (kind == "handoutInk") {
      // The strokes' union is the rule; members the rule does not know have no merge to follow.
      doc.erase("v");
      doc["strokesJson"] = "[]";
    }
    if (deleted) doc["deletedAt"] = t;
    return doc;
  }

  static std::vector<std::string> all_kinds() {
    std::vector<std::string> out;
    for (std::size_t i = 0;; ++i) {
      bool found = false;
      for (const auto& k : {"userSettings", "dailyActivityLedger", "bookmarks", "curriculumProgress", "guidedPathState",
                            "libraryFolders", "aiQuizzes", "sessions", "sessionAnswers", "flashcardDecks", "flashcards",
                            "tutorConversations", "tutorMessages", "tutorAttachments", "tutorAttachmentPages",
                            "tutorAttachmentFigures", "aiQuizScratch", "subjectTopicFilters", "guidedQuizSeen",
                            "inProgressSession", "handoutMarks", "handoutReading", "handoutInk"}) {
        if (syncformat::sync_kind_index(k) == i) {
          out.emplace_back(k);
          found = true;
        }
      }
      if (!found) break;
    }
    return out;
  }

  bool edit(Device& d, const std::string& kind, const std::string& id, Json doc) {
    auto r = on(d, [&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) { return store::rows_put_merged(w, kind, id, doc); })(c);
    });
    return r.has_value();
  }

  Rows rows_of(Device& d, std::map<std::pair<std::string, std::string>, std::string>* hashes) {
    auto r = on(d, [&](store::Connection& c) -> common::Result<Rows, store::StoreError> {
      auto st = TELV_TRY(c.prepare(
          "SELECT kind, id, data, coalesce(premium_hash, '-') || ' seq ' || local_seq || ' refused ' || "
          "coalesce(refused_reason, '-') || ' pushed ' || (SELECT coalesce(max(value), -1) FROM sync_state WHERE key = 'premium_pushed_seq') FROM rows"));
      Rows out;
      while (TELV_TRY(st.step())) {
        const std::string kind = TELV_TRY(st.column_text(0)), id = TELV_TRY(st.column_text(1));
        out[{kind, id}] = syncformat::canonical_json_string(Json::parse(TELV_TRY(st.column_text(2))));
        if (hashes) (*hashes)[{kind, id}] = TELV_TRY(st.column_optional_text(3)).value_or("(none)");
      }
      return out;
    });
    EXPECT_TRUE(r.has_value());
    return r ? *r : Rows{};
  }

  // One seeded schedule; false when it did not converge (the failures say how).
  void schedule(std::uint64_t seed) {
    SCOPED_TRACE(fmt::format("convergence seed {} (TELV_CONVERGENCE_SEED={} TELV_CONVERGENCE_SCHEDULES=1)", seed, seed));
    std::mt19937_64 rng(seed);
    testing::FakeAccount account;
    account.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", static_cast<std::uint32_t>(seed), seed & 0xffffffffffffULL);
    devices_.clear();
    std::vector<Device*> ds;
    for (int i = 0; i < 3; ++i) ds.push_back(&add_device(std::nullopt, std::nullopt, account));
    const std::string uid = account.id;
    const auto kinds = all_kinds();
    std::map<std::pair<std::string, std::string>, bool> deleted;  // every (kind, id) edited: deleted by some edit
    std::vector<std::future<SyncPassResult>> running;
    std::int64_t version = 0;
    bool bumped = false;
    const std::vector<std::pair<std::string, testing::ScriptedReply>> faults = [] {
      testing::ScriptedReply drop = testing::reply(200, R"({"rows":[],"cursor":0,"has_more":false,"epoch":1})");
      drop.drop = true;
      // The head arrives, then the body stops coming until the device gives up and hangs up; the
      // comment lines let the fake notice that and free its thread.
      testing::ScriptedReply stall = testing::reply(200, "");
      stall.stall = true;
      stall.heartbeat = std::chrono::milliseconds(50);
      return std::vector<std::pair<std::string, testing::ScriptedReply>>{
          {"/v1/premium-sync-pull", testing::reply(500, "{}")},
          {"/v1/premium-sync-push", testing::reply(500, "{}")},
          {"/v1/premium-sync-pull", drop},
          {"/v1/premium-sync-push", drop},
          {"/v1/premium-sync-pull", stall},
          {"/v1/premium-sync-push", stall},
      };
    }();
    // A stalled request costs a pass this long while the faults last; the quiet rounds wait as
    // long as the application would, so a slow machine cannot fail them.
    for (Device* d : ds) d->request_timeout_ms_ = stall_timeout_ms;

    // Everything edited on the first device before anything: every kind once, a long text, a picture.
    for (const auto& kind : kinds) {
      const std::string id = kind == "userSettings" ? "1" : kind + "-0";
      if (edit(*ds[0], kind, id, document(kind, id, ++version, false, rng))) deleted[{kind, id}] = false;
    }
    Json long_note = document("bookmarks", "long", ++version, false, rng);
    long_note["note"] = std::string(70'000, 'x') + "\u00e9nd";
    if (edit(*ds[0], "bookmarks", "long", long_note)) deleted[{"bookmarks", "long"}] = false;
    const std::string picture = "deck-1/pic.png";
    auto registered = run(register_picture_file(ds[0]->content_ptr(), runtime_, uid, "deck", picture,
                                                common::Bytes(300, static_cast<std::uint8_t>(seed))));
    EXPECT_TRUE(registered.has_value());
    Json card = document("flashcards", "card-pic", ++version, false, rng);
    card["back"] = "![](" + picture + ")";
    if (edit(*ds[0], "flashcards", "card-pic", card)) deleted[{"flashcards", "card-pic"}] = false;

    for (int step = 0; step < 24; ++step) {
      Device& d = *ds[rng() % ds.size()];
      const auto roll = rng() % 10;
      if (roll < 5) {
        const std::string kind = kinds[rng() % kinds.size()];
        const std::string id = kind == "userSettings" ? "1" : fmt::format("{}-{}", kind, rng() % 3);
        const bool del = kind != "userSettings" && rng() % 5 == 0;
        if (edit(d, kind, id, document(kind, id, ++version, del, rng))) deleted[{kind, id}] = deleted[{kind, id}] || del;
      } else if (roll < 8) {
        running.push_back(asio::co_spawn(runtime_.task_executor(), sync_pass_waiting(d), asio::use_future));
      } else if (roll < 9) {
        // A backend that finds bodies too large for a while: pushes are halved down to lone rows,
        // each small enough to go.
        const auto pick = rng() % (faults.size() + 1);
        if (pick == faults.size()) {
          fake_.sync_hooks(uid, [](testing::FakeSyncHooks& h) { h.push_body_limit = 2048; });
        } else {
          fake_.script(faults[pick].first, faults[pick].second, 1);
        }
      } else if (!bumped) {
        fake_.sync_bump_epoch(uid, false);
        bumped = true;
      }
    }
    for (auto& f : running) f.get();
    fake_.clear_scripts();
    for (Device* d : ds) d->request_timeout_ms_ = 0;
    fake_.sync_hooks(uid, [](testing::FakeSyncHooks& h) { h.push_body_limit.reset(); });
    for (int round = 0; round < 3; ++round) {
      for (Device* d : ds) run(sync_pass_waiting(*d));
    }

    const auto state = fake_.sync_state(uid);
    std::map<std::pair<std::string, std::string>, std::string> backend_hash;
    for (const auto& r : state["rows"]) backend_hash[{r["kind"].get<std::string>(), r["id"].get<std::string>()}] = r["hash"];
    std::map<std::pair<std::string, std::string>, std::string> hashes;
    const Rows first = rows_of(*ds[0], &hashes);
    for (std::size_t i = 1; i < ds.size(); ++i) {
      std::map<std::pair<std::string, std::string>, std::string> other_hashes;
      const Rows other = rows_of(*ds[i], &other_hashes);
      EXPECT_EQ(other.size(), first.size()) << "device " << i;
      for (const auto& [key, text] : first) {
        auto it = other.find(key);
        EXPECT_TRUE(it != other.end() && it->second == text)
            << "device " << i << " " << key.first << "/" << key.second << ": " << text << " there "
            << (it != other.end() ? it->second : "(none)") << " backend " << backend_hash[key] << " here " << hashes[key] << " there " << other_hashes[key];
      }
    }
    EXPECT_EQ(backend_hash.size(), first.size());
    for (const auto& [key, hash] : hashes) {
      EXPECT_EQ(hash.substr(0, 64), backend_hash[key]) << key.first << "/" << key.second;
    }
    for (const auto& [key, was_deleted] : deleted) {
      if (was_deleted) continue;
      const auto it = first.find(key);
      EXPECT_TRUE(it != first.end() && Json::parse(it->second).value("deletedAt", Json(nullptr)).is_null())
          << key.first << "/" << key.second << " is not live";
    }
    for (auto& d : devices_) d->closed_ = true;
  }
};

TEST_F(ConvergenceTest, DevicesHoldTheBackendsRowsAfterQuietRounds) {
  const std::uint64_t schedules = env_number("TELV_CONVERGENCE_SCHEDULES", 100);
  const std::uint64_t first_seed = env_number("TELV_CONVERGENCE_SEED", std::random_device{}());
  for (std::uint64_t i = 0; i < schedules && !HasFailure(); ++i) schedule(first_seed + i);
}

}  // namespace
}  // namespace telv::sync::test
