#include "app/home_fixture_import.h"

#ifdef TELV_TEST_HOOKS
#include "common/clock.h"
#include "common/json_reader.h"
#include "content/content_paths.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "study/flashcards/study_days.h"
#include "sync/push_select.h"
#include "support/home_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#endif

namespace telv::app {

#ifdef TELV_TEST_HOOKS
namespace {

// Writes the history unless the account has it already (a later start of the same account), and
// leaves its documents as a pull would: already on the backend, so that no pass pushes them.
// True when it wrote.
common::Result<bool, store::StoreError> import_into(store::Connection& c, int scale, std::int64_t now_ms) {
  auto has = TELV_TRY(c.prepare("SELECT 1 FROM exams WHERE id = ?1"));
  has.bind(1, testing::home_exam_id);
  if (TELV_TRY(has.step())) return false;
  auto seq = TELV_TRY(c.prepare("SELECT COALESCE((SELECT value FROM sync_state WHERE key = 'local_seq'), 0)"));
  TELV_TRY(seq.step());
  const std::int64_t before = TELV_TRY(seq.column_int64(0));
  TELV_TRY(testing::write_home_fixture(c, testing::home_fixture_shape(scale, study::local_date_string(now_ms), now_ms)));
  TELV_TRY(store::write_job([before](store::Connection& w) -> common::Result<void, store::StoreError> {
    // Four options to each question, the first one right, so that a drill over the exam can start.
    TELV_TRY(w.exec(fmt::format("INSERT INTO question_options(id, question_id, option_text, is_correct, display_order) "
                                "SELECT q.id || '-o' || k.n, q.id, 'Option ' || k.n, k.n = 0, k.n FROM questions q, "
                                "(SELECT 0 AS n UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3) k "
                                "WHERE q.topic_id IN (SELECT t.id FROM topics t JOIN subjects s ON s.id = t.subject_id "
                                "WHERE s.exam_id = '{}')",
                                testing::home_exam_id)));
    // Already synced: not a change of this computer, and holding the hash that a push would send,
    // so that the first (full) push of the account finds nothing to send.
    struct Pushed {
      std::string kind, id, hash;
    };
    std::vector<Pushed> pushed;
    {
      auto rows = TELV_TRY(w.prepare("SELECT kind, id, data FROM rows WHERE local_seq > ?1"));
      rows.bind(1, before);
      while (TELV_TRY(rows.step())) {
        store::RowRecord rec;
        rec.kind = TELV_TRY(rows.column_text(0));
        rec.id = TELV_TRY(rows.column_text(1));
        auto data = common::read_json<nlohmann::ordered_json>(TELV_TRY(rows.column_text(2)));
        if (!data) continue;
        rec.data = std::move(*data);
        if (auto wire = sync::wire_push_row(rec, {})) pushed.push_back({rec.kind, rec.id, std::move(wire->hash)});
      }
    }
    auto hash = TELV_TRY(w.prepare("UPDATE rows SET premium_hash = ?3 WHERE kind = ?1 AND id = ?2"));
    for (const auto& p : pushed) {
      hash.bind(1, std::string_view(p.kind)).bind(2, std::string_view(p.id)).bind(3, std::string_view(p.hash));
      TELV_TRY(hash.run());
      hash.reset();
    }
    auto synced = TELV_TRY(w.prepare("UPDATE rows SET local_seq = 0 WHERE local_seq > ?1"));
    synced.bind(1, before);
    return synced.run();
  })(c));
  return true;
}

// The fixture's exam has no bundle files, only rows; its version directory with the marker of a
// complete install keeps the start-up check of installed bundles from taking the exam away on the
// next start. An account whose exam that check already took (an older test build) gets it back.
common::Result<void, store::StoreError> keep_exam_installed(store::Connection& c, const std::filesystem::path& bundles) {
  auto version = TELV_TRY(c.prepare(
      "SELECT b.version FROM bundles_imported b JOIN exams e ON e.code = b.exam_code WHERE e.id = ?1"));
  version.bind(1, testing::home_exam_id);
  if (!TELV_TRY(version.step())) return {};
  if (TELV_TRY(version.column_int64(0)) == 0) {
    TELV_TRY(store::write_job([](store::Connection& w) -> common::Result<void, store::StoreError> {
      auto restore = TELV_TRY(w.prepare("UPDATE bundles_imported SET version = ?2 WHERE exam_code = ?1"));
      restore.bind(1, testing::home_exam_code).bind(2, testing::home_bundle_version);
      return restore.run();
    })(c));
  }
  const auto dir = content::version_dir(bundles, testing::home_exam_code, testing::home_bundle_version);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream(dir / content::complete_marker).flush();
  if (ec || !std::filesystem::exists(dir / content::complete_marker, ec)) {
    return common::fail(store::StoreError::described("the fixture exam's marker cannot be written"));
  }
  return {};
}

}  // namespace

void install_home_fixture_import(std::filesystem::path bundles) {
  const char* text = std::getenv("TELV_TEST_HOME_FIXTURE");
  if (text == nullptr || *text == '\0') return;
  const int scale = std::atoi(text);
  if (scale < 1 || scale > 16) {
    std::fprintf(stderr, "[telv] TELV_TEST_HOME_FIXTURE takes a scale from 1 to 16, not \"%s\"\n", text);
    return;
  }
  store::set_account_opened_hook([scale, bundles](const std::shared_ptr<store::AccountDb>& db) {
    const std::int64_t now_ms = common::system_clock().now_millis();
    auto done = store::db_call_blocking(db, [&](store::Connection& c) -> common::Result<bool, store::StoreError> {
      const bool wrote = TELV_TRY(import_into(c, scale, now_ms));
      TELV_TRY(keep_exam_installed(c, bundles));
      return wrote;
    });
    if (!done) {
      std::fprintf(stderr, "[telv] the home fixture was not imported: %s\n", store::describe(done.error()).c_str());
    } else if (*done) {
      std::fprintf(stderr, "[telv] home fixture of scale %d imported into the account\n", scale);
    }
  });
}
#else
void install_home_fixture_import(std::filesystem::path) {}
#endif

}  // namespace telv::app
