#pragma once
// Writing one exam's bundle manifest into the content tables: upserts of every record the bundle
// carries, deactivation of what it no longer carries, the installed version, and the questions
// whose answer key changed. Runs on the account's database worker inside the install's own
// transaction and opens none of its own: a failure leaves its writes to the caller's rollback.
#include "common/result.h"
#include "content/bundle_manifest.h"
#include "store/connection.h"
#include "store/store_error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telv::content {

// Install phases as the progress events number them.
enum class InstallPhase { verifying = 0, extracting = 1, installing = 2, done = 3 };

// Receives the phase and the fraction of each progress step.
using ProgressReporter = std::function<void(InstallPhase, float)>;

struct ImportContext {
  const Json& manifest;
  const ImageMap& image_map;
  std::uint64_t image_count = 0;
  bool reused = false;  // the version directory was already complete; passed through
};

struct ImportOutcome {
  std::string exam_id;
  std::uint64_t questions = 0;
  std::uint64_t options = 0;
  std::uint64_t handouts = 0;
  std::uint64_t images = 0;
  // Question id → its new correct option ids, both in byte order.
  std::map<std::string, std::vector<std::string>> changed_keys;
  bool reused = false;
};

// A manifest error text, or the error of the statement that failed.
struct ImportError {
  std::string manifest;
  std::optional<store::StoreError> database;

  std::string text() const;
};

common::Result<ImportOutcome, ImportError> import_bundle_manifest(store::Connection& conn, std::string_view exam_code,
                                                                  std::int64_t version, const ImportContext& context,
                                                                  const ProgressReporter& progress);

// Marks inactive every content row the stored links tie to the exam.
common::Result<void, store::StoreError> bundle_deactivate_missing(store::Connection& conn, std::string_view exam_id);

}  // namespace telv::content
