#pragma once
// Installing one exam for the signed-in user: find it in the catalogue, ask the backend for a
// download ticket, fetch the encrypted bundle whole, install it on the account's database
// worker, record the versions this account uses and prune what nobody uses.
#include "common/bytes.h"
#include "content/bundle_install.h"
#include "content/exam_catalogue.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace telv::content {

// The largest bundle accepted, announced or read.
inline constexpr std::uint64_t kMaxDownloadBytes = 1'073'741'824;

struct DownloadedBundle {
  common::Bytes bytes;
  std::string checksum;
  std::string content_key;
  std::string content_nonce;
  std::string content_tag;
  std::int64_t version = 0;  // the ticket's, else the requested one
};

// POST "/v1/request-bundle-download", then a GET of the ticket's "https://" url on the account's
// HTTP client with no backend header, 600 s and the 1 GiB cap. Only "url" is read before the
// download; the other texts after it.
asio::awaitable<common::Result<DownloadedBundle, BundleApiError>> request_bundle_download(
    account::AccountCore& core, std::string exam_code, std::int64_t requested_version);

// Runs the install job on the account's worker by way of the blocking pool.
asio::awaitable<common::Result<InstallOutcome, BundleInstallError>> spawn_bundle_install(
    platform::Runtime& runtime, std::shared_ptr<store::AccountDb> db, InstallRequest request);

// Every failure of an install is "import_failed".
common::Result<InstallOutcome, std::string> exams_import_failed(common::Result<InstallOutcome, BundleInstallError> r);

// {"code", "version", "questions", "handouts", "images", "changed_keys"}, in this order.
account::Json exam_import_summary(std::string_view exam_code, std::int64_t version, const InstallOutcome& outcome);

// The command `exam_download`: the summary, or a code text. An exam the catalogue does not list
// fails with "not_found".
asio::awaitable<common::Result<account::Json, std::string>> command_exam_download(ExamCommandDeps deps,
                                                                                  std::string code);

}  // namespace telv::content
