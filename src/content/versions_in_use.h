#pragma once
// Keeping the shared content store in step with the accounts that use it: the sealed record
// ".versions_in_use" of which bundle version of each exam every account's database uses, the
// pruning of old version directories after an install, and the reconcile that sets an exam's
// installed version back to 0 when its files are no longer complete on disk.
#include "common/crypto.h"
#include "common/result.h"
#include "content/content_store.h"
#include "platform/runtime.h"
#include "store/connection.h"
#include "store/store_cache.h"
#include "vault/sealed_file.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace telv::content {

// Exam code → version.
using ExamVersions = std::map<std::string, std::int64_t>;
// Owner (user id) → that account's exams.
using VersionsInUse = std::map<std::string, ExamVersions>;

inline constexpr std::string_view versions_in_use_name = ".versions_in_use";

// The file and the cipher it is sealed with.
struct VersionsInUseHandle {
  std::filesystem::path path;
  std::shared_ptr<const common::AesGcm> cipher;
};

VersionsInUseHandle versions_in_use_path(const std::filesystem::path& root, std::shared_ptr<const common::AesGcm> cipher);

// The whole record; empty when the file is missing, does not open, or is not an object of
// objects of non-negative integers.
VersionsInUse read_versions_in_use(const VersionsInUseHandle& handle);

// The compact text of the record, keys of both levels in byte order.
std::string versions_in_use_json(const VersionsInUse& record);

// Replaces the owner's entry as a whole and writes the record back sealed.
common::Result<void, vault::VaultError> record_version_in_use(const VersionsInUseHandle& handle,
                                                              std::string_view owner, const ExamVersions& exams);

// The versions above 0 of the exam that other owners use, owners in byte order.
std::vector<std::int64_t> versions_in_use_for_exam(const VersionsInUseHandle& handle, std::string_view owner,
                                                   std::string_view exam_code);

// Removes the exam's version directories (and leftover ".tmp" ones) except the current one and
// those of the versions to keep. Entries not named "v<number>" are never touched.
common::Result<void, std::error_code> prune_exam_versions(const std::filesystem::path& root, std::string_view exam_code,
                                                          std::int64_t current, const std::vector<std::int64_t>& keep);

// On the account's worker: sets `version` to 0 for every installed exam whose version directory
// lost its marker, then returns the exams still installed. Writes nothing when every marker is
// present.
common::Result<ExamVersions, store::StoreError> reconcile_installed_bundles(store::Connection& conn,
                                                                           const std::filesystem::path& root);

// Runs the reconcile on the signed-in account's database; `store_unavailable` when the store
// cannot be acquired or the job fails.
asio::awaitable<common::Result<ExamVersions, ContentError>> run_bundle_reconcile(std::filesystem::path root,
                                                                                store::StoreCache& cache,
                                                                                platform::Runtime& runtime,
                                                                                std::string user_id);

}  // namespace telv::content
