#pragma once
// The responder of the "telv-asset" scheme: installed pictures for the web view, read from the
// bundle version the signed-in account uses, else from the exam's downloaded handout pictures,
// and decrypted from the sealed content store. Every failure is the same empty 404.
#include "common/bytes.h"
#include "common/result.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "store/connection.h"
#include "store/slot.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telv::content {

// The MIME type by the extension after the last "." (the whole name without one), in any case.
std::string_view asset_content_type(std::string_view file_name);

// The installed version of the exam in this account, none when it is not installed.
common::Result<std::optional<std::int64_t>, store::StoreError> installed_version_job(store::Connection& conn,
                                                                                    std::string_view exam_code);

// The picture's bytes from `bundle_path`, else from the exam's handout pictures; none when
// neither opens. The key is wiped when it returns. Blocking.
std::optional<common::Bytes> asset_read_image(const std::filesystem::path& bundle_path,
                                              const std::filesystem::path& root, std::string_view exam_code,
                                              std::string_view file_name, common::Key32 key);

// The empty 404: no body, no headers.
platform::SchemeResponse asset_not_found();

// Answers one request exactly once through `responder`. `path` is the request URI's path with
// every leading "/" removed and nothing decoded.
asio::awaitable<void> serve_asset_request(const store::Slot& slot, platform::Runtime& runtime, std::string path,
                                          platform::SchemeResponder responder);

}  // namespace telv::content
