#pragma once
// The user's own pictures for the web view: the "telv-blob" scheme answered from the account's
// sealed picture files, and the way in for a picture just saved on this device. Every failure of
// the responder is the same empty 404; a stored picture that no longer opens is queued to be
// fetched again.
#include "common/bytes.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "store/slot.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace telv::sync {

// The reply's type by the extension after the last "." (any case); octet-stream otherwise.
std::string_view blob_content_type(std::string_view file_name);

// The empty 404: no type, no headers, no body.
platform::SchemeResponse blob_not_found();

// Answers one request exactly once. `path` is "<store>/<owner>/<stem>.<ext>" as the URL carries
// it after its leading slashes, not decoded.
asio::awaitable<void> serve_blob_request(const store::Slot& slot, platform::Runtime& runtime, std::string path,
                                         platform::SchemeResponder responder);

// Seals `bytes` as the picture (store, path) of the user and records it as matching its blob;
// the blob id, or nothing when the name fails its store's test or a step failed. A file written
// before a failed record stays; the next registration of the name overwrites it.
asio::awaitable<std::optional<std::string>> register_picture_file(std::shared_ptr<const store::SlotContent> unlocked,
                                                                  platform::Runtime& runtime, std::string user_id,
                                                                  std::string store, std::string path,
                                                                  common::Bytes bytes);

}  // namespace telv::sync
