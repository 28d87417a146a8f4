#pragma once
// Installing a downloaded bundle: verify its checksum, decrypt it, read the zip archive in
// memory under fixed size limits, check its manifest against the ticket, seal every picture and
// handout file into the version directory of the content store, and import the manifest inside
// one transaction. Runs as one job on the account's database worker, from the checksum to the
// commit, so two installs of one account never overlap.
#include "common/bytes.h"
#include "common/result.h"
#include "content/bundle_import.h"
#include "content/install_progress.h"
#include "store/account_db.h"
#include "store/connection.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace telv::content {

// Limits of the decrypted archive, by the sizes it declares (the exact value passes).
inline constexpr std::uint64_t kMaxEntryBytes = 268'435'456;
inline constexpr std::uint64_t kMaxBundleBytes = 2'147'483'648;

struct InstallRequest {
  EventEmitter emit;  // progress events
  std::string exam_code;
  std::int64_t version = 0;  // the ticket's
  std::filesystem::path store_root;
  common::Bytes bundle;  // the encrypted body as downloaded
  std::string checksum;  // the ticket's texts
  std::string content_key;
  std::string content_nonce;
  std::string content_tag;
  common::Key32 store_key;  // seals every stored file; wiped when the job ends
};

enum class InstallErrorKind {
  exam_code,
  checksum,
  decryption,
  archive,
  entry_too_large,
  bundle_too_large,
  manifest_json,
  no_manifest,
  manifest_mismatch,
  file_system,
  database,
};

// The step an install failed at, as the diagnostic line names it ("checksum", "file_system", ...).
std::string_view to_code(InstallErrorKind kind);

// Why an install failed. The user only ever sees "import_failed"; `message` is for diagnostics.
struct BundleInstallError {
  InstallErrorKind kind;
  std::string message;
};

struct InstallOutcome {
  ImportOutcome import;
  // Exam code → version of every imported bundle above version 0, after this install.
  std::map<std::string, std::int64_t> installed;
};

// The job's body on the worker's connection.
common::Result<InstallOutcome, BundleInstallError> install_bundle_job(InstallRequest& request, store::Connection& conn);

// Runs the job on the account's worker and waits for it (blocking pool). A worker that cannot
// take the job is a `database` failure.
common::Result<InstallOutcome, BundleInstallError> run_bundle_install(std::shared_ptr<store::AccountDb> db,
                                                                      InstallRequest request);

// "SELECT exam_code, version FROM bundles_imported WHERE version > 0" as a map.
common::Result<std::map<std::string, std::int64_t>, store::StoreError> read_installed_versions(store::Connection& conn);

}  // namespace telv::content
