#pragma once
// The backend's catalogue of installable exams, and the exam list the exams screen shows: the
// catalogue beside the exams installed on this computer. Fetching the catalogue also records
// in the device setting "duelExams" which exams have duels.
#include "account/account_core.h"
#include "account/account_records.h"
#include "common/result.h"
#include "content/content_store.h"
#include "content/install_progress.h"
#include "platform/runtime.h"
#include "store/connection.h"
#include "store/store_cache.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telv::content {

struct ExamCatalogueEntry {
  std::string code;
  std::string id;
  std::string name;  // the code when the catalogue gives none
  std::optional<std::string> short_name;
  std::optional<std::string> description;
  std::int64_t content_version = 0;
  std::int64_t content_major = 0;
  std::int64_t content_minor = 0;
  std::optional<std::int64_t> question_count;
  bool duels = false;  // only a JSON true counts
};

// Why a catalogue or bundle request failed.
struct BundleApiError {
  enum class Kind { offline, code, too_large } kind = Kind::offline;
  std::string code;  // Kind::code only

  static BundleApiError offline() { return {Kind::offline, {}}; }
  static BundleApiError too_large() { return {Kind::too_large, {}}; }
  static BundleApiError with_code(std::string c) { return {Kind::code, std::move(c)}; }
};

// "offline", "too_large" or the code itself.
std::string bundle_api_error_code(const BundleApiError& e);

// A transport failure is offline, an ended session "session_ended", anything else "error".
BundleApiError bundle_api_error_from(const account::AccountError& e);

// One element of the reply's "exams"; none without a text "code" and "id" and an integer
// "content_version".
std::optional<ExamCatalogueEntry> catalogue_exam_from_json(const account::Json& element);

// Bounds of the catalogue, a reply of a backend that may be faulty: a real one lists a few dozen
// exams in a few kilobytes.
inline constexpr std::size_t kMaxCatalogueEntries = 1'000;
inline constexpr std::size_t kMaxCatalogueReplyBytes = std::size_t{4} << 20;

// POST "/v1/list-available-exams" with {}. A reply without a usable "exams" array is an empty
// catalogue, not a failure; a reply that cannot be read (cut short, not JSON, longer than
// kMaxCatalogueReplyBytes) is offline, and one of more than kMaxCatalogueEntries exams
// "malformed".
asio::awaitable<common::Result<std::vector<ExamCatalogueEntry>, BundleApiError>> fetch_exam_catalogue(
    account::AccountCore& core);

// Writes "duelExams" (always, also when empty) in its own transaction.
common::Result<void, store::StoreError> duel_exams_job(store::Connection& conn, const std::string& text);

// The ids of the entries with duels, joined with ",", written for the user; every failure is
// dropped.
asio::awaitable<void> store_duel_exams(store::StoreCache& cache, platform::Runtime& runtime, std::string user_id,
                                       const std::vector<ExamCatalogueEntry>& entries);

// The shared handles of the Slot that the exam commands work with.
struct ExamCommandDeps {
  std::shared_ptr<account::AccountCore> account;
  std::shared_ptr<store::StoreCache> store_cache;
  std::shared_ptr<ContentStore> content;
  platform::Runtime* runtime = nullptr;
  EventEmitter emit;
};

// The command `exams_list`: {"online", "exams", "installed_only"}, or a code text.
asio::awaitable<common::Result<account::Json, std::string>> command_exams_list(ExamCommandDeps deps);

}  // namespace telv::content
