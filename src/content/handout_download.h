#pragma once
// Handouts that a bundle lists without a document are served by the backend: the document and
// its pictures are fetched on demand and kept in the signed-in account's part of the content
// store (document and `Meta` per account, pictures shared by the exam). A stored copy that is
// still usable absorbs every failure but a handout the backend says is gone.
#include "account/account_core.h"
#include "common/result.h"
#include "content/content_store.h"
#include "content/handout_doc.h"
#include "syncformat/json.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace telv::content {

// The parsed reply of "/v1/app-handout".
struct HandoutDoc {
  std::string id;
  std::string hash;
  std::int64_t content_version = 0;
  syncformat::Json doc;  // an object with a "blocks" array, key order kept
  std::vector<std::pair<std::string, std::string>> images;  // picture key → https URL
  std::vector<std::string> missing;
};

struct HandoutFetchError {
  enum class Kind { offline, gone, busy, code } kind = Kind::offline;
  std::string code;  // Kind::code only
};

// The limits of one download.
inline constexpr int kHandoutAttempts = 2;
inline constexpr std::size_t kPictureDownloadsInFlight = 4;
inline constexpr std::uint64_t kMaxPictureBytes = 20'971'520;

// Entries "images/..." (7 bytes at least) whose value is a text starting "https://", in order.
std::vector<std::pair<std::string, std::string>> collect_image_urls(const syncformat::Json& images);
// The string elements, in order; anything but an array gives none.
std::vector<std::string> json_string_list(const syncformat::Json& array);

// GET "/v1/app-handout?id=<form-encoded id>" with "x-telv-platform: macos".
asio::awaitable<common::Result<HandoutDoc, HandoutFetchError>> fetch_handout_doc(account::AccountCore& core,
                                                                                 std::string handout_id);

// The lock of a key; idle entries of other keys are dropped on the way.
asio::awaitable<std::shared_ptr<platform::AsyncMutex>> handout_download_lock(ContentStore& store, std::string key);

// Makes sure the account holds a complete, current (or still usable) copy of the handout; one
// error code text otherwise.
asio::awaitable<common::Result<void, std::string>> download_handout(std::shared_ptr<ContentStore> store,
                                                                    std::shared_ptr<account::AccountCore> core,
                                                                    std::string user_id, HandoutDocRow row);

// The blocking steps of a download.
std::optional<Meta> handout_store_read_blocks(const std::filesystem::path& root, std::string_view exam_code,
                                              std::string_view user_id, std::string_view handout_id,
                                              const common::Key32& key);
bool handout_store_write_image(const std::filesystem::path& root, std::string_view exam_code,
                               std::string_view image_name, common::ByteView bytes, const common::Key32& key);
bool handout_store_write_doc(const std::filesystem::path& root, std::string_view exam_code, std::string_view user_id,
                             std::string_view handout_id, const Meta& meta, const syncformat::Json& doc,
                             const common::Key32& key);

}  // namespace telv::content
