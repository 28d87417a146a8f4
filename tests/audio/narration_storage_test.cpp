// What narration keeps in the account database: the listening position per handout, the
// preferred rate and what the reader last saw, on a real SQLCipher database with the full schema.
#include "audio/narration_storage.h"
#include "content/content_store.h"
#include "platform/keychain_memory.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "store/schema.h"
#include "store/store_functions.h"
#include "support/temp_dir.h"
#include "vault/sealed_file.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace telv::audio {
namespace {

using Json = nlohmann::ordered_json;

// The key goes in before the migration because SQLCipher needs it before the first access to the
// database's pages. The path has no database yet, so the migration builds the whole schema on an
// empty file.
store::Connection open_db(const std::filesystem::path& path) {
  auto conn = store::Connection::open(path);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->apply_raw_key(common::Key32(common::Bytes(32, 5))).has_value());
  EXPECT_TRUE(store::migrate_account_db(*conn).has_value());
  return std::move(*conn);
}

// GoogleTest builds a new fixture object for each test, so no rows, settings or triggers carry
// over from one test to the next.
class NarrationStorage : public ::testing::Test {
 protected:
  // Expects a query that yields one integer. A failed query is reported with its SQL and gives -1,
  // which matches none of the expected values.
  std::int64_t count(const std::string& sql) {
    auto v = store::query_int64(db_, sql);
    EXPECT_TRUE(v.has_value()) << sql;
    return v.value_or(-1);
  }
  // An empty position asks for the handout's row to be removed, and now becomes the row's
  // updated_at. The ASSERT leaves only this helper, so after a failed save the test itself runs
  // on.
  void save(const std::string& handout, std::optional<std::int64_t> position, std::int64_t now) {
    ASSERT_TRUE(save_audio_progress_job(db_, handout, position, now).has_value());
  }
  void put_row(const std::string& kind, const std::string& id, const Json& data) {
    ASSERT_TRUE(store::rows_put(db_, kind, id, data).has_value());
  }
  // A failed load is recorded here and replaced by a default snapshot, so the caller's own
  // comparison still runs.
  NarrationStateSnapshot load(const std::string& handout) {
    auto s = load_narration_state_job(db_, handout);
    EXPECT_TRUE(s.has_value());
    return s.value_or(NarrationStateSnapshot{});
  }

  // Must be declared before db_: the database path is taken from it during construction, and
  // members are destroyed in reverse, so the connection closes before the directory object goes.
  test_support::TempDir dir_{"telv-narration-storage"};
  store::Connection db_ = open_db(dir_.path() / "telv.db");
};

// The second save for h1 overwrites both columns, so 1200 at 1000 becomes 4500 at 2000. The row of
// h2 shows that neither an overwrite nor a removal reaches another handout.
TEST_F(NarrationStorage, APositionIsOneRowPerHandoutUntilItIsForgotten) {
  save("h1", 1200, 1000);
  save("h1", 4500, 2000);
  save("h2", 300, 2000);
  EXPECT_EQ(count("SELECT count(*) FROM handout_audio_progress WHERE handout_id = 'h1'"), 1);
  EXPECT_EQ(count("SELECT position_ms FROM handout_audio_progress WHERE handout_id = 'h1'"), 4500);
  EXPECT_EQ(count("SELECT updated_at FROM handout_audio_progress WHERE handout_id = 'h1'"), 2000);
  EXPECT_EQ(load("h1").position_ms, 4500);

  // An empty position deletes the row instead of storing a null, so of the rows for h1 and h2 only
  // the latter is left.
  save("h1", std::nullopt, 3000);
  save("h3", std::nullopt, 3000);  // nothing to forget: still a success
  EXPECT_EQ(count("SELECT count(*) FROM handout_audio_progress"), 1);
  EXPECT_FALSE(load("h1").position_ms.has_value());
  EXPECT_EQ(load("h2").position_ms, 300);
}

// Loading compares the reset time with the row's updated_at, here 5000, and hides the position
// only if the reset is strictly later. 5000 against 5000 keeps it, 5001 hides it. The load itself
// deletes nothing.
TEST_F(NarrationStorage, APositionFromBeforeTheLastProgressResetIsIgnoredButKept) {
  save("h1", 42'000, 5000);
  struct Case {
    Json settings;
    std::optional<std::int64_t> position;
  };
  // The fractional and the text value are both later than 5000, so they would hide the position if
  // they counted as reset times. That they don't shows that the type is checked before the
  // comparison.
  const Case cases[] = {
      {Json(), 42'000},
      {Json{{"row", Json{{"progressResetAt", 4999}}}}, 42'000},
      {Json{{"row", Json{{"progressResetAt", 5000}}}}, 42'000},
      {Json{{"row", Json{{"progressResetAt", 5000.0}}}}, 42'000},
      {Json{{"row", Json{{"progressResetAt", 5001}}}}, std::nullopt},
      {Json{{"row", Json{{"progressResetAt", 5000.5}}}}, 42'000},  // not a whole number: no epoch
      {Json{{"row", Json{{"progressResetAt", "9000"}}}}, 42'000},
  };
  for (const auto& c : cases) {
    // The null case writes no settings row and so covers an account that has none. It has to stay
    // first, because each later case leaves its row behind for the next one to replace.
    if (!c.settings.is_null()) put_row("userSettings", "1", Json{{"row", c.settings["row"]}, {"versions", Json::array()}});
    EXPECT_EQ(load("h1").position_ms, c.position) << c.settings.dump();
  }
  EXPECT_EQ(count("SELECT count(*) FROM handout_audio_progress"), 1) << "the old row stays";
  save("h1", 7000, 6000);
  EXPECT_EQ(load("h1").position_ms, 7000) << "the next save replaces it";
}

// The whole text must parse as a number: a trailing letter, a leading space or empty text gives
// 1.0, just like a missing setting. A stored 5 comes back as 5, with no upper limit applied at
// this point.
TEST_F(NarrationStorage, TheStoredRateLoadsAsWritten) {
  EXPECT_EQ(load("h1").rate, 1.0f) << "absent";
  struct Case {
    const char* text;
    float rate;
  };
  const Case cases[] = {{"1.5", 1.5f}, {"2", 2.0f}, {"5", 5.0f}, {"0.5", 0.5f}, {"1.25", 1.25f},
                        {"x", 1.0f},   {"", 1.0f},  {"1.5x", 1.0f}, {" 1.5", 1.0f}};
  for (const auto& c : cases) {
    ASSERT_TRUE(save_audio_rate_job(db_, c.text).has_value());
    EXPECT_EQ(load("h1").rate, c.rate) << c.text;
  }
  // The last case stays in the database with its leading space although it loads as 1.0, so the
  // fallback belongs to loading and saving doesn't rewrite the text.
  EXPECT_EQ(store::device_setting_get(db_, "handoutAudioRate")->value_or(""), " 1.5");
}

// A block id that is a number, null or absent, or a document that is an array and not an object,
// gives no block, and the load still succeeds.
TEST_F(NarrationStorage, TheLastBlockIsTheReadersTextOnly) {
  struct Case {
    Json data;
    std::optional<std::string> block;
  };
  const Case cases[] = {
      {Json{{"lastBlockId", "b7"}, {"read", false}}, "b7"},
      {Json{{"lastBlockId", 7}}, std::nullopt},
      {Json{{"lastBlockId", nullptr}}, std::nullopt},
      {Json{{"read", true}}, std::nullopt},
      {Json::array({"b7"}), std::nullopt},
  };
  for (const auto& c : cases) {
    put_row("handoutReading", "h1", c.data);
    EXPECT_EQ(load("h1").last_block_id, c.block) << c.data.dump();
  }
  EXPECT_FALSE(load("h2").last_block_id.has_value());
}

// The trigger refuses updates only. Saving h1 again meets its existing row and fails, while h2 has
// no row yet, so its save is an insert that the trigger doesn't see.
TEST_F(NarrationStorage, AFailedWriteLeavesNothingBehind) {
  save("h1", 100, 1000);
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse BEFORE UPDATE ON handout_audio_progress BEGIN "
                       "SELECT RAISE(ABORT, 'refused'); END").has_value());
  EXPECT_FALSE(save_audio_progress_job(db_, "h1", 900, 2000).has_value());
  EXPECT_EQ(count("SELECT position_ms FROM handout_audio_progress"), 100);
  EXPECT_TRUE(db_.exec("SELECT 1").has_value()) << "no transaction left open";
  EXPECT_TRUE(save_audio_progress_job(db_, "h2", 5, 2000).has_value());
}

// A natural end marks the handout read at the narration's last block, reading the handout's
// document from the real content store.
TEST_F(NarrationStorage, ANaturalEndMarksTheHandoutReadAtTheLastBlock) {
  platform::MemoryKeychain keychain;
  auto secrets = vault::unlock_secret_store(keychain, dir_.path(), "dev.ostrevane.telv.test");
  ASSERT_TRUE(secrets.has_value());
  auto content = content::make_content_store(*secrets, dir_.path());
  const std::string handout = "0a1b2c3d-0000-4000-8000-00000000000a";
  // Each row names the one above it, from the exam down to the handout, so parents are inserted
  // first. The handout's doc_path is relative to the content root and must match the place where
  // the sealed file is written below.
  ASSERT_TRUE(db_.exec(R"sql(
INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'RN');
INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0);
INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'One');
INSERT INTO topics(id, subject_id, name) VALUES ('t1', 's1', 'T');
INSERT INTO subtopics(id, topic_id, name) VALUES ('st1', 't1', 'Sub');
INSERT INTO handouts(id, kind, subtopic_id, doc_path)
  VALUES ('0a1b2c3d-0000-4000-8000-00000000000a', 'subtopic', 'st1', 'rn/v3/h.json');)sql")
                  .has_value());
  // The page entry sits between two paragraphs to show that it is left out of the read blocks: the
  // result lists b1 and b2 but not pg.
  const Json document = Json::parse(R"({"blocks":[
      {"id":"b1","type":"para","h":"h1","text":[{"k":"t","v":"One"}]},
      {"id":"pg","type":"page","n":2},
      {"id":"b2","type":"para","h":"h2","text":[{"k":"t","v":"Two"}]}]})");
  // The file is sealed with the key taken from the same content store that the job gets through
  // ctx, so the job can open it. It has to be on disk before the job runs.
  auto key = content::load_vault_key(*content);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(vault::vault_write_sealed(common::AesGcm(*key), content->root() / "rn" / "v3" / "h.json",
                                        common::as_bytes(document.dump()))
                  .has_value());
  const study::MarkJobContext ctx{content, "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01", 1'709'640'000'000, nullptr};

  // Two layers of result: the outer one says whether the job ran, the inner variant how the
  // marking ended.
  auto done = narration_reading_progress_job(db_, handout, std::string("b2"), ctx);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(std::holds_alternative<study::MarkDone>(*done));
  auto row = store::rows_get(db_, "handoutReading", handout);
  ASSERT_TRUE(row.has_value() && row->has_value());
  const Json& d = (*row)->data;
  EXPECT_EQ(d["lastBlockId"], "b2");
  EXPECT_EQ(d["readBlocksJson"], R"(["b1","b2"])");
  // The completion time is the one handed in through ctx, not the system clock's.
  EXPECT_EQ(d["completedAt"], 1'709'640'000'000);
  EXPECT_EQ(load(handout).last_block_id, "b2") << "the next load starts from there";

  // An unknown handout is an outcome and not an error, and it adds no row: the count stays at the
  // one written above.
  auto missing = narration_reading_progress_job(db_, "0a1b2c3d-0000-4000-8000-00000000000b", std::nullopt, ctx);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<study::MarkNotFound>(*missing));
  EXPECT_EQ(count("SELECT count(*) FROM rows WHERE kind = 'handoutReading'"), 1);
}

// Through the secret store's slot to the user's own database, as the control loop saves; the
// database stays usable afterwards.
TEST(NarrationPosition, SavesIntoTheUsersDatabaseOnlyWhileTheSecretStoreIsOpen) {
  test_support::TempDir dir{"telv-narration-position"};
  platform::MemoryKeychain keychain;
  platform::Runtime runtime(2, 4);
  const common::SystemClock clock;
  const std::string user = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";
  store::Slot slot;
  // Waiting on the future makes the save finish before the next read, and an exception from the
  // coroutine would be rethrown here and fail the test.
  const auto save = [&](std::optional<std::int64_t> position) {
    asio::co_spawn(runtime.task_executor(), save_narration_position(slot, runtime, clock, user, "h1", position),
                   asio::use_future)
        .get();
  };
  // Needs a filled slot, since the content is dereferenced without a check. It goes through the
  // slot's own store cache for the same user as the save.
  const auto stored = [&]() -> std::optional<std::int64_t> {
    auto content = slot.get();
    auto db = asio::co_spawn(runtime.task_executor(), store::acquire_account_store(*content->store_cache, runtime, user),
                             asio::use_future)
                  .get();
    // -1 stands for no row.
    auto v = store::db_call_blocking(db, [](store::Connection& c) {
      // max over an empty table is NULL, so coalesce turns that into -1 and the query yields an
      // integer in either case.
      return store::query_int64(c, "SELECT coalesce(max(position_ms), -1) FROM handout_audio_progress");
    });
    EXPECT_TRUE(v.has_value());
    if (!v || *v < 0) return std::nullopt;
    return *v;
  };

  save(1000);  // the slot is still empty: nothing to write to, and no failure
  slot.replace(store::open_slot_content(keychain, dir.path(), "dev.ostrevane.telv.test"));
  ASSERT_NE(slot.get(), nullptr);
  // The 1000 offered to the empty slot was dropped, not held back until the slot was filled.
  EXPECT_EQ(stored(), std::nullopt);
  save(2500);
  EXPECT_EQ(stored(), 2500);
  save(3000);
  EXPECT_EQ(stored(), 3000);
  save(std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace telv::audio
